// Escaping helpers; everything the service echoes goes through one of these.
#include "http/TextEscaping.h"

#include <cstdio>

namespace orvane::demo {

namespace {
// XML and HTML escape the same five characters; only the spelling of the apostrophe differs.
std::string escapeMarkup(const std::string& text, const char* apostrophe)
{
    std::string out;
    out.reserve(text.size());
    // A single pass, so the ampersands written here are not escaped again. Text that arrives
    // already escaped is: "&lt;" comes out as "&amp;lt;".
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += apostrophe; break;
        default: out += c;
        }
    }
    return out;
}
} // namespace

std::string escapeXml(const std::string& text)
{
    return escapeMarkup(text, "&apos;");
}

std::string escapeHtml(const std::string& text)
{
    // HTML 4 names no entity for the apostrophe, so the numeric reference is used.
    return escapeMarkup(text, "&#39;");
}

// Gives only the inside of a JSON string; the caller writes the quotes around it.
std::string escapeJson(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    // Unsigned matters: as a signed char, a UTF-8 byte of 0x80 or more would be negative, pass the
    // test below 0x20 and be escaped. This way it is copied as it is.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

std::string percentDecode(const std::string& text)
{
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there and be hex, otherwise the percent sign is kept as text. "%41"
        // gives 4 * 16 + 1 = 65, an "A"; "%4" and "%zz" stay unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> parseQuery(const std::string& query)
{
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string item = query.substr(at, end - at);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            // Decoded only after the split, so an escaped "%26" or "%3D" ends up inside a key or
            // value instead of dividing it. Without "=", eq is npos and substr takes the whole
            // item as the key.
            std::string key = percentDecode(item.substr(0, eq));
            std::string value = eq == std::string::npos ? "" : percentDecode(item.substr(eq + 1));
            fields.emplace(std::move(key), std::move(value));
        }
        // After the last item this is size + 1, which ends the loop.
        at = end + 1;
    }
    return fields;
}

} // namespace orvane::demo
