// tn_help2man PROGRAM NAME VERSION DATE OUTPUT: writes the manual page (man(7) markup) of an installed program
// from the manual it prints for --help, so the two never disagree. That text has headings at the left margin,
// paragraphs indented by two spaces, and items (switches, files, variables) whose tag stands two spaces in,
// with the description either further in on the lines below or after two blanks on the same line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

int indentOf(const std::string& line) {
    const size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? -1 : int(first);
}

std::string trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// Text as roff reads it literally: backslashes escaped, dashes that start a word (switches) as minus signs,
// and no control character at the start of a line.
std::string roff(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && (i == 0 || std::strchr(" ([|-", text[i - 1]))) {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

// "  /debug       Also writes ...": a switch and its description on one line.
bool splitItem(const std::string& line, std::string& tag, std::string& body) {
    const std::string text = trimmed(line);
    if (text.empty() || (text[0] != '-' && text[0] != '/'))
        return false;
    const size_t gap = text.find("  ");
    if (gap == std::string::npos)
        return false;
    tag = text.substr(0, gap);
    body = trimmed(text.substr(gap));
    return true;
}

bool readHelp(const char* program, std::string& help) {
    const std::string command = std::string("'") + program + "' --help";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        help.append(buffer, n);
    const int status = ::pclose(pipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !help.empty();
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: tn_help2man PROGRAM NAME VERSION DATE OUTPUT\n");
        return 2;
    }
    const std::string name = argv[2];
    std::string help;
    if (!readHelp(argv[1], help)) {
        std::fprintf(stderr, "tn_help2man: %s --help gave no manual\n", argv[1]);
        return 1;
    }
    std::vector<std::string> lines;
    for (size_t start = 0; start < help.size();) {
        size_t end = help.find('\n', start);
        if (end == std::string::npos)
            end = help.size();
        std::string line = help.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }

    std::string out = ".TH " + upper(name) + " 1 \"" + argv[4] + "\" \"Tunaro " + argv[3] + "\" \"Tunaro\"\n";
    // Lines before the first heading (the engine's own switch list) go last, under a heading of their own.
    std::string lead;
    size_t i = 0;
    for (; i < lines.size() && !(indentOf(lines[i]) == 0 && lines[i] == upper(lines[i])); ++i)
        if (!trimmed(lines[i]).empty())
            lead += roff(trimmed(lines[i])) + "\n.br\n";

    std::string section;
    bool paragraph = false;   // text of a paragraph or description goes on
    bool inItem = false;      // the text goes on an item's description
    int synopsisLines = 0;
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int indent = indentOf(line);
        if (indent < 0) {
            paragraph = false;
            continue;
        }
        const std::string text = trimmed(line);
        if (indent == 0) {
            section = text;
            out += ".SH \"" + text + "\"\n";
            paragraph = inItem = false;
            continue;
        }
        if (section == "NAME") {
            const size_t dash = text.find(" - ");
            out += dash == std::string::npos ? roff(text) + "\n"
                                             : text.substr(0, dash) + " \\- " + roff(text.substr(dash + 3)) + "\n";
            continue;
        }
        if (section == "SYNOPSIS" && indent == 2) {
            out += (synopsisLines++ ? ".br\n" : "") + roff(text) + "\n";
            continue;
        }
        if (indent == 2) {
            int next = -1;
            for (size_t j = i + 1; j < lines.size() && next < 0; ++j)
                next = indentOf(lines[j]);
            std::string tag, body;
            const bool split = splitItem(line, tag, body);
            if (split || next > 2) {
                out += ".TP\n" + roff(split ? tag : text) + "\n";
                if (!body.empty())
                    out += roff(body) + "\n";
                paragraph = inItem = true; // the description follows the tag directly
                continue;
            }
            out += (paragraph && !inItem ? "" : ".PP\n") + roff(text) + "\n";
            paragraph = true;
            inItem = false;
            continue;
        }
        // Further in: an item's description, or an indented part of a paragraph.
        if (!paragraph)
            out += ".IP\n";
        out += roff(text) + "\n";
        paragraph = true;
    }
    if (!lead.empty())
        out += ".SH SWITCHES\n" + lead;

    FILE* file = std::fopen(argv[5], "w");
    const bool written = file && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    if (!file || std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "tn_help2man: cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}
