// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_ca.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tallowick::testing {
namespace {

// Builds a throwaway certificate authority with OpenSSL and hands out server certificates as PEM
// files on disk. The TestCa constructor makes the folder, the CA key and a self-signed root; issue
// and selfSigned then each make a fresh key and certificate, add extensions, sign, and write the
// pair into that folder. Signing comes last because the signature covers the names and extensions.
// Failed checks throw std::runtime_error, and a mutex serializes the two issuing methods.
struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCert {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FreeNames {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
using CertPtr = std::unique_ptr<X509, FreeCert>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, FreeNames>;

// Takes the earliest error off this thread's OpenSSL queue, so call it before other OpenSSL calls
// can add to or clear that queue.
[[noreturn]] void opensslFailure(const char* what) {
    char text[256] = "";
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error(std::string("test CA: ") + what + ": " + text);
}

void require(bool ok, const char* what) {
    if (!ok) opensslFailure(what);
}

KeyPtr newKey() {
    // P-256 keys are made in microseconds, so every certificate can have its own.
    KeyPtr key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation");
    return key;
}

// `value` uses OpenSSL's config syntax, where a leading "critical," marks the extension critical.
// `issuer` is the certificate that key identifiers are copied from; a self-signed certificate
// passes itself.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // No config database is attached, so `value` must be complete in itself and cannot refer to a
    // config section.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so `ext` is freed whether or not this worked. The result is kept
    // until after the free because require may throw.
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    require(added, "adding an extension");
}

void addSubjectAltNames(X509* cert, const std::vector<std::string>& dnsNames,
                        const std::vector<std::string>& ipAddresses) {
    NamesPtr names(GENERAL_NAMES_new());
    require(names != nullptr, "name list");
    for (const auto& dns : dnsNames) {
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        require(text != nullptr && ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) == 1,
                "DNS name");
        GENERAL_NAME* name = GENERAL_NAME_new();
        // The set0 call gives `text` to `name`, and the push gives `name` to the list, so freeing
        // `names` releases them all.
        GENERAL_NAME_set0_value(name, GEN_DNS, text);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    for (const auto& ip : ipAddresses) {
        ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(ip.c_str());
        require(bytes != nullptr, "IP address");
        GENERAL_NAME* name = GENERAL_NAME_new();
        GENERAL_NAME_set0_value(name, GEN_IPADD, bytes);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    // Encodes the list into the certificate without taking it over. The 0 leaves the extension
    // non-critical, and X509V3_ADD_DEFAULT fails if one is already present.
    require(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
            "subject alternative names");
}

// OpenSSL limits a common name to 64 characters, so a longer one throws here.
void setCommonName(X509_NAME* name, const std::string& commonName) {
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                       0) == 1,
            "common name");
}

// A certificate for `key` named `commonName`, valid from an hour ago for a week unless told
// otherwise, not yet signed.
CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName, Validity validity = {}) {
    CertPtr cert(X509_new());
    require(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    require(X509_set_version(cert.get(), 2) == 1, "version");

    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7f;  // keep the serial positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    require(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr,
            "serial");
    BN_free(number);

    // Both offsets count seconds from now. The defaults give -3600 and 604800; from = -7200 with
    // until = -3600 gives a certificate that has already expired.
    require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.from) != nullptr, "validity");
    require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.until) != nullptr, "validity");
    require(X509_set_pubkey(cert.get(), key) == 1, "public key");
    setCommonName(X509_get_subject_name(cert.get()), commonName);
    return cert;
}

// Copies the issuer's subject name, so that must be set first, also when `issuer` is `cert`
// itself. X509_sign returns the signature's size, or 0 on failure, hence the test for more than
// zero.
void sign(X509* cert, X509* issuer, EVP_PKEY* issuerKey) {
    require(X509_set_issuer_name(cert, X509_get_subject_name(issuer)) == 1, "issuer");
    require(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "signing");
}

void writePem(const std::string& path, X509* cert) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) throw std::runtime_error("test CA: cannot write " + path);
    const bool ok = PEM_write_X509(file, cert) == 1;
    // Closed before the check, so a throw does not leave the file open.
    std::fclose(file);
    require(ok, "writing a certificate");
}

void writePem(const std::string& path, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) throw std::runtime_error("test CA: cannot write " + path);
    // With no cipher or passphrase the key is written unencrypted, so a server can load it without
    // a prompt.
    const bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    require(ok, "writing a key");
}

std::string leafName(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses) {
    if (!dnsNames.empty()) return dnsNames.front();
    if (!ipAddresses.empty()) return ipAddresses.front();
    return "tallowick test server";
}

}  // namespace

struct TestCa::Impl {
    std::mutex mu;
    KeyPtr key;
    CertPtr cert;
    int issued = 0;

    // Call with `mu` held. Counting up first makes the names leaf1, leaf2 and so on, and both
    // issuing methods share the counter, so they never reuse a name.
    std::string nextBase(const std::string& folder) {
        return folder + "/leaf" + std::to_string(++issued);
    }
};

TestCa& TestCa::instance() {
    // Built on the first call, once even if threads race; if the constructor throws, the next call
    // tries again.
    static TestCa ca;
    return ca;
}

TestCa::TestCa() : impl_(new Impl) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tallowick-ca-XXXXXX";
    // mkdtemp replaces the six X's inside the string itself, so `pattern` holds the real folder
    // name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("test CA: cannot make a temporary folder");
    folder_ = pattern;

    impl_->key = newKey();
    impl_->cert = newCertificate(impl_->key.get(), "Tallowick Test CA");
    X509* cert = impl_->cert.get();
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Stores a hash of the public key, which issue needs for the authority key identifier of its
    // leaves.
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    sign(cert, cert, impl_->key.get());

    caFile_ = folder_ + "/ca.pem";
    writePem(caFile_, cert);
}

TestCa::~TestCa() {
    delete impl_;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(folder_, ignored);
}

ServerCertificate TestCa::issue(const std::vector<std::string>& dnsNames,
                                const std::vector<std::string>& ipAddresses, Validity validity) {
    std::lock_guard lock(impl_->mu);
    KeyPtr key = newKey();
    CertPtr cert = newCertificate(key.get(), leafName(dnsNames, ipAddresses), validity);
    X509* issuer = impl_->cert.get();
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    // "always" makes this fail if the CA certificate has no subject key identifier to copy.
    addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    addSubjectAltNames(cert.get(), dnsNames, ipAddresses);
    sign(cert.get(), issuer, impl_->key.get());

    const std::string base = impl_->nextBase(folder_);
    ServerCertificate out{base + ".crt", base + ".key"};
    writePem(out.certFile, cert.get());
    writePem(out.keyFile, key.get());
    return out;
}

// The certificate is its own issuer and is signed with its own key, so its chain never reaches the
// CA in caFile. It carries DNS names only and the default validity.
ServerCertificate TestCa::selfSigned(const std::vector<std::string>& dnsNames) {
    std::lock_guard lock(impl_->mu);
    KeyPtr key = newKey();
    CertPtr cert = newCertificate(key.get(), leafName(dnsNames, {}));
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), cert.get(), NID_ext_key_usage, "serverAuth");
    addSubjectAltNames(cert.get(), dnsNames, {});
    sign(cert.get(), cert.get(), key.get());

    const std::string base = impl_->nextBase(folder_);
    ServerCertificate out{base + ".crt", base + ".key"};
    writePem(out.certFile, cert.get());
    writePem(out.keyFile, key.get());
    return out;
}

}  // namespace tallowick::testing
