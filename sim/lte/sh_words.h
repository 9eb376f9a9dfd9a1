#pragma once
// The module's shell as far as the stand-in debug bridge needs it: one
// command text split into words and operators by POSIX sh rules (quotes,
// backslash, the operators "&&", "||", "|" and ";"), each word remembering
// which of its characters stood unquoted, so a "*" expands only where the
// shell would expand it. Nothing is ever handed to a real shell.
#include <string>
#include <vector>

namespace sim {
namespace lte {

struct sShToken {
    bool isOperator = false;
    std::string text;          // the word after quote removal, or the operator
    std::vector<bool> unquoted; // per character of text: stood outside quotes
    bool hasUnquotedStar() const;
};

// False when a quote is left open (the shell's syntax error).
bool shSplit(const std::string& line, std::vector<sShToken>& out);

} // namespace lte
} // namespace sim
