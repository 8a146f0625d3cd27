// Placeholder until the SMTP client lands.
#include "smtp_client.h"

namespace tallowick {
std::optional<std::string> sendMail(const MailRequest&, const SmtpOptions&, std::stop_token) {
    return std::string("not built yet");
}
}  // namespace tallowick
