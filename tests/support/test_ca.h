// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A certificate authority made at test time (never committed), and server certificates it signs,
// so TLS peers on loopback can be verified for real instead of turning verification off.

#include <string>
#include <vector>

namespace tallowick::testing {

// When a certificate is valid, in seconds from the time it is made.
struct Validity {
    long from = -3600;
    long until = 7L * 24 * 3600;
};

struct ServerCertificate {
    std::string certFile;  // PEM: the leaf certificate
    std::string keyFile;   // PEM: its private key
};

class TestCa {
public:
    // One CA per test process, written under a temporary folder removed at exit.
    static TestCa& instance();

    // PEM file holding the CA certificate, to add as a trust anchor.
    const std::string& caFile() const { return caFile_; }

    // A leaf certificate for these DNS names and IP addresses (e.g. {"localhost"}, {"127.0.0.1", "::1"}).
    ServerCertificate issue(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses,
                            Validity validity = {});

    // A self-signed leaf no trust anchor knows (the "untrusted certificate" cases).
    ServerCertificate selfSigned(const std::vector<std::string>& dnsNames);

    ~TestCa();

private:
    TestCa();
    std::string folder_;
    std::string caFile_;
    struct Impl;
    Impl* impl_ = nullptr;
};

}  // namespace tallowick::testing
