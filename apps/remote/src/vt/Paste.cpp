#include "vt/Paste.h"

#include "support/Utf8.h"

namespace remote::vt {

std::string paste_bytes(std::string_view text, bool bracketed) {
    std::string clean = support::repair_utf8(text);
    // Removing one mark can join the text around it into another; each pass shortens the text.
    for (auto at = clean.find(kPasteEnd); at != std::string::npos; at = clean.find(kPasteEnd)) {
        while (at != std::string::npos) {
            clean.erase(at, kPasteEnd.size());
            at = clean.find(kPasteEnd, at);
        }
    }
    std::string body;
    body.reserve(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const auto c = static_cast<unsigned char>(clean[i]);
        if (c == '\r' && i + 1 < clean.size() && clean[i + 1] == '\n') {
            continue; // CR LF is one line break
        }
        if (c == '\n' || c == '\r') {
            body += '\r';
        } else if (c == '\t' || c >= 0x20) {
            body += static_cast<char>(c);
        }
    }
    if (!bracketed || body.empty()) {
        return body;
    }
    return std::string(kPasteStart) + body + std::string(kPasteEnd);
}

} // namespace remote::vt
