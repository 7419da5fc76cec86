// Escaping for the three languages the service writes: XML documents, HTML pages and JSON lines,
// and percent-decoding of what arrives in request targets.
#pragma once

#include <map>
#include <string>

namespace orvane::demo {

std::string escapeXml(const std::string& text);
std::string escapeHtml(const std::string& text);
std::string escapeJson(const std::string& text);
std::string percentDecode(const std::string& text);
// "a=1&b=2&flag" into {a:1, b:2, flag:""}; the first occurrence of a key wins. "+" stays a plus:
// the player escapes spaces as %20.
std::map<std::string, std::string> parseQuery(const std::string& query);

} // namespace orvane::demo
