/*
 * Splits a shell command text into words and operators in one pass from left to right. Characters
 * collect in a current word, with a note of whether each stood unquoted; a blank or an operator
 * closes that word. Quotes don't close it, so a'b'"c" is the single word abc.
 */
#include "sim/lte/sh_words.h"

namespace sim {
namespace lte {

bool sShToken::hasUnquotedStar() const
{
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '*' && unquoted[i])
            return true;
    return false;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

} // namespace

bool shSplit(const std::string& line, std::vector<sShToken>& out)
{
    out.clear();
    sShToken cur;
    bool inWord = false;
    // Text and flags grow together, which keeps unquoted[i] valid for every text[i] that
    // hasUnquotedStar looks at.
    auto add = [&](char c, bool unquoted) {
        cur.text.push_back(c);
        cur.unquoted.push_back(unquoted);
        inWord = true;
    };
    auto flush = [&] {
        if (inWord)
            out.push_back(cur);
        cur = sShToken();
        inWord = false;
    };
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (isBlank(c)) {
            flush();
            ++i;
        } else if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos)
                return false;
            // Set even when nothing stands between the quotes, so '' still yields an empty word.
            inWord = true;
            for (size_t k = i + 1; k < end; ++k)
                add(line[k], false);
            i = end + 1;
        } else if (c == '"') {
            inWord = true;
            size_t k = i + 1;
            for (;; ++k) {
                if (k >= line.size())
                    return false;
                if (line[k] == '"')
                    break;
                // Inside double quotes a backslash escapes only these four characters; before
                // others, as in "\n", it stays in the word. A backslash before a real line break
                // vanishes together with it.
                if (line[k] == '\\' && k + 1 < line.size()
                    && (line[k + 1] == '"' || line[k + 1] == '\\' || line[k + 1] == '$' || line[k + 1] == '`')) {
                    add(line[++k], false);
                    continue;
                }
                if (line[k] == '\\' && k + 1 < line.size() && line[k + 1] == '\n') {
                    ++k;
                    continue;
                }
                add(line[k], false);
            }
            i = k + 1;
        } else if (c == '\\') {
            if (i + 1 < line.size()) {
                if (line[i + 1] != '\n')
                    add(line[i + 1], false);
                i += 2;
            } else {
                add('\\', false);
                ++i;
            }
        } else if (c == '&' || c == '|' || c == ';') {
            // Closes the word first, so operators need no blanks: "a&&b" gives a, && and b.
            flush();
            sShToken op;
            op.isOperator = true;
            if ((c == '&' || c == '|') && i + 1 < line.size() && line[i + 1] == c) {
                op.text = std::string(2, c);
                i += 2;
            } else {
                op.text = std::string(1, c);
                ++i;
            }
            out.push_back(op);
        } else {
            add(c, true);
            ++i;
        }
    }
    flush();
    return true;
}

} // namespace lte
} // namespace sim
