// The modules read the script one "Name=Value" line at a time (a line
// without '=' is a name with an empty value), match the name without regard
// to case and pass over every name they do not know, in silence.  A typing
// error therefore changes what the installer does without a word: `Paht=`
// extracts into the current folder, `Overwrite=yes` keeps the default.
#include "cli/script_check.h"

#include <ctype.h>

#include <algorithm>

namespace vekcli {

namespace {

const char* const Keys[] = {"Text",     "Title",  "Path",         "Silent",  "Overwrite", "Setup",
                            "TempMode", "Delete", "RequireAdmin", "License", "Confirm"};

std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = char(tolower((unsigned char)c));
    return out;
}

// Edits between `a` and `b`, a swap of two neighbours counted as one.
size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The known key closest to `name` (blanks around it ignored), or "".
std::string Nearest(const std::string& name) {
    size_t first = name.find_first_not_of(" \t");
    size_t last = name.find_last_not_of(" \t");
    std::string trimmed = first == std::string::npos ? "" : Lower(name.substr(first, last - first + 1));
    std::string best;
    size_t bestDistance = 3;
    for (const char* key : Keys) {
        size_t d = Distance(trimmed, Lower(key));
        // Short keys take one edit only, so that any short word does not
        // look like one of them.
        if (d < bestDistance && d <= (trimmed.size() <= 4 ? 1u : 2u)) {
            best = key;
            bestDistance = d;
        }
    }
    return best;
}

struct ScriptLine {
    size_t number;
    std::string name;
    std::string value;
    const char* known;  // the key as the modules name it, or null
};

// The script's lines that are not blank, as the modules split them.
std::vector<ScriptLine> SplitScript(const std::string& text) {
    std::vector<ScriptLine> lines;
    size_t number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // A CR LF pair ends one line; other line ends each end their own.
        ++number;
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        at = end + 1;
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        size_t equals = line.find('=');
        ScriptLine parsed{number, line.substr(0, equals),
                          equals == std::string::npos ? "" : line.substr(equals + 1), nullptr};
        for (const char* key : Keys)
            if (Lower(parsed.name) == Lower(key)) parsed.known = key;
        lines.push_back(parsed);
    }
    return lines;
}

}  // namespace

std::vector<std::string> DescribeSetupScript(const std::string& text) {
    std::vector<std::string> plan;
    std::string path, setup, confirm, tempQuestion;
    bool admin = false, silent = false, tempMode = false;
    size_t license = 0, deletes = 0;
    for (const ScriptLine& line : SplitScript(text)) {
        if (line.known == nullptr) continue;
        std::string key = line.known;
        if (key == "RequireAdmin") admin = line.value.empty() || line.value[0] != '0';
        if (key == "License") ++license;
        if (key == "Path") path = line.value;
        if (key == "Silent") silent = line.value.empty() || line.value[0] != '0';
        if (key == "TempMode") tempMode = true, tempQuestion = line.value;
        if (key == "Setup") setup = line.value;
        if (key == "Confirm") confirm = line.value;
        if (key == "Delete") ++deletes;
    }
    if (admin) plan.push_back("requires root (POSIX) or an elevated run (Windows)");
    if (license > 0)
        plan.push_back("shows a licence of " + std::to_string(license) + " line" + (license == 1 ? "" : "s") +
                       " that must be accepted (a silent run needs --accept)");
    if (tempMode)
        plan.push_back("extracts into a new temporary folder" +
                       (tempQuestion.empty() ? std::string() : ", asking first: " + tempQuestion));
    else {
        // A bare name goes under the programs folder.
        bool bare = !path.empty() && std::string("/\\.~$%").find(path[0]) == std::string::npos;
        plan.push_back("extracts into " + (path.empty() ? std::string("the current folder") : path) +
                       (bare ? " under /opt (or ~/.local/opt; Windows: Program Files)" : "") +
                       (silent ? ", without the start dialog" : ""));
    }
    if (deletes > 0)
        plan.push_back("deletes " + std::to_string(deletes) + " named file" + (deletes == 1 ? "" : "s") +
                       " there first");
    if (!setup.empty()) {
        if (!confirm.empty()) plan.push_back("asks before Setup: " + confirm);
        plan.push_back("runs " + setup + (tempMode ? ", waits for it and removes the folder" : ""));
    }
    return plan;
}

std::vector<std::string> CheckSetupScript(const std::string& text) {
    std::vector<std::string> warnings;
    for (const ScriptLine& line : SplitScript(text)) {
        const std::string& name = line.name;
        const std::string& value = line.value;
        std::string where = "line " + std::to_string(line.number) + ": ";
        const char* known = line.known;
        if (known == nullptr) {
            std::string nearest = Nearest(name);
            warnings.push_back(where + "unknown key '" + name + "'" +
                               (nearest.empty() ? std::string(", which the modules pass over")
                                                : ", did you mean " + nearest + "?"));
            continue;
        }
        std::string key = known;
        if (key == "Overwrite" && !(value.empty() || value == "0" || value == "1" || value == "2"))
            warnings.push_back(where + "Overwrite=" + value +
                               " is out of range: 0 (ask), 1 (replace) or 2 (skip)");
        // Every value but one that begins with 0 makes the run silent.
        if (key == "Silent" && !(value.empty() || value == "0" || value == "1"))
            warnings.push_back(where + "Silent=" + value +
                               " is out of range: 1 or nothing (silent), 0 (not)");
        if ((key == "Path" || key == "Setup" || key == "Delete") && value.empty())
            warnings.push_back(where + key + " has no value");
        if (key == "RequireAdmin" && !(value.empty() || value == "0" || value == "1"))
            warnings.push_back(where + "RequireAdmin=" + value +
                               " is out of range: 1 or nothing (required), 0 (not)");
    }
    return warnings;
}

}  // namespace vekcli
