#pragma once
// A ".tns" page into one VBScript program: include comments expanded, the text cut at every "<%" and "%>",
// literal lines written through response.xwrite, code lines passed on with the page-end words rewritten.
#include <QByteArray>
#include <QString>
#include <functional>

namespace tn::server::pages {

// Page files are UTF-8; a byte sequence that is not UTF-8 reads as Latin-1. A line feed without a carriage
// return before it becomes CR LF.
QString pageTextOf(const QByteArray& bytes);

// Reads an include file named as written in the page: the text, or nullopt-like false when there is none.
using IncludeReader = std::function<bool(const QString& name, QString* text)>;

constexpr int kMaxIncludeDepth = 16;
// Include comments one page may expand in all: each copies the page text, so the count is part of the
// page's budget.
constexpr int kMaxIncludes = 256;
constexpr qsizetype kMaxTranslatedLength = 8 * 1024 * 1024;

// The text with its include comments replaced by the files they name. A missing file makes the whole text
// "Include file not found '<name>'"; more than kMaxIncludeDepth nested includes, or a text that grows past
// kMaxTranslatedLength, or more than kMaxIncludes expansions, gives "Include files nest too deep" / "Page too
// large" the same way.
QString expandIncludes(const QString& text, const IncludeReader& read);

// The script text of an expanded page.
QString translatePage(const QString& text);

// A line of literal text as a VBScript string expression.
QString quotedLiteral(const QString& line);

} // namespace tn::server::pages
