// The manual of epsf, from the one source text manual.txt: plain text for
// --help, roff for the man page. The markup is described in manual.h.
#include "manual.h"

#include <cstdint>
#include <vector>

#include "manual_source.h" // kManualSource: manual.txt as it stands
#include "vxresult.h"
#include "words.h"

namespace {

enum class Kind { Section, Command, Term, TermText, Verbatim, Text, Blank };

struct Line {
    Kind kind;
    std::string text;
};

// Words wrapped to lines of at most `width` characters.
std::vector<std::string> Wrap(const std::string &words, size_t width)
{
    std::vector<std::string> lines(1);
    size_t p = 0;
    while (p < words.size()) {
        size_t q = words.find(' ', p);
        if (q == std::string::npos) q = words.size();
        std::string word = words.substr(p, q - p);
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width) lines.emplace_back();
        if (!lines.back().empty()) lines.back() += ' ';
        lines.back() += word;
        p = q + 1;
    }
    return lines;
}

void AddTerm(std::vector<Line> &lines, const std::string &term, const std::string &text)
{
    lines.push_back({Kind::Term, term});
    for (const std::string &l : Wrap(text, 64)) lines.push_back({Kind::TermText, l});
}

// The list that stands for @results or @formats, from the table of vxresult.h.
void AddTable(std::vector<Line> &lines, int column)
{
    int kind;
    int32_t code;
    const char *text;
    for (size_t i = 0; (text = vxWordsAt(i, &kind, &code)) != nullptr; ++i) {
        if (kind != column) continue;
        std::string words = text;
        if (column == VX_WORDS_RESULT && code == RESULT_NOT_RECOGNIZED) {
            words += ". epsf names the cause instead, told apart from the file's first 30 bytes: \"" +
                     std::string(vxUnrecognizedText(VX_UNRECOGNIZED_NO_SIGNATURE)) +
                     "\" (neither the DOS EPS magic C5 D0 D3 C6 nor \"%!PS\"), \"" +
                     vxUnrecognizedText(VX_UNRECOGNIZED_NO_PREVIEW) + "\" (the magic) or \"" +
                     vxUnrecognizedText(VX_UNRECOGNIZED_NO_IMAGE) +
                     "\" (\"%!PS\"); then the PostScript raster "
                     "filter's: \"" +
                     vxUnrecognizedText(VX_UNRECOGNIZED_NO_RASTER) +
                     "\" (a file that begins with \"%!\", after a ^D or a printer's PJL lines, or a DOS EPS file "
                     "whose PostScript section does: its program ran to its end without painting a raster) or "
                     "\"" EPSF_NOT_POSTSCRIPT_TEXT "\"";
        }
        if (column == VX_WORDS_RESULT && code == RESULT_PS_ERROR)
            words += ", followed by the error and what was being run: \"" + words + ": undefined in clipsave\"";
        AddTerm(lines, std::to_string(code), words);
    }
    if (column == VX_WORDS_RESULT)
        AddTerm(lines, "any other value N",
                VX_RESULT_OTHER_TEXT " (code N): a value of epsf's own or of a sibling filter, "
                                     "which the filter handed back");
}

std::vector<Line> Parse()
{
    std::vector<Line> lines;
    const std::string source = kManualSource;
    for (size_t p = 0; p < source.size();) {
        size_t q = source.find('\n', p);
        if (q == std::string::npos) q = source.size();
        std::string l = source.substr(p, q - p);
        p = q + 1;
        if (l == "@results") {
            AddTable(lines, VX_WORDS_RESULT);
        } else if (l == "@formats") {
            AddTable(lines, VX_WORDS_FORMAT);
        } else if (l.rfind("== ", 0) == 0) {
            lines.push_back({Kind::Command, l.substr(3)});
        } else if (l.rfind("= ", 0) == 0) {
            lines.push_back({Kind::Section, l.substr(2)});
        } else if (l.rfind("- ", 0) == 0) {
            lines.push_back({Kind::Term, l.substr(2)});
        } else if (l == ">" || l.rfind("> ", 0) == 0) {
            lines.push_back({Kind::Verbatim, l.size() > 2 ? l.substr(2) : ""});
        } else if (l.rfind("  ", 0) == 0) {
            lines.push_back({Kind::TermText, l.substr(2)});
        } else if (l.empty()) {
            lines.push_back({Kind::Blank, ""});
        } else {
            lines.push_back({Kind::Text, l});
        }
    }
    return lines;
}

// Plain text of lines[begin, end): running text at `indent`, terms there too
// with their descriptions 4 further in, verbatim lines 2 further in.
std::string Plain(const std::vector<Line> &lines, size_t begin, size_t end, size_t indent)
{
    std::string out;
    bool blank = true; // no empty line at the start, none twice
    auto put = [&](size_t in, const std::string &text) {
        out += std::string(in, ' ') + text + "\n";
        blank = false;
    };
    for (size_t i = begin; i < end; ++i) {
        const Line &l = lines[i];
        switch (l.kind) {
        case Kind::Section:
            if (!blank) out += "\n";
            put(0, l.text);
            indent = 2;
            break;
        case Kind::Command:
            // An empty line between commands, none under the heading nor
            // between the forms of one command.
            if (!blank && (i == begin || (lines[i - 1].kind != Kind::Section && lines[i - 1].kind != Kind::Command)))
                out += "\n";
            put(2, l.text);
            indent = 4;
            break;
        case Kind::Term: put(indent, l.text); break;
        case Kind::TermText: put(indent + 4, l.text); break;
        case Kind::Verbatim: put(indent + 2, l.text); break;
        case Kind::Text: put(indent, l.text); break;
        case Kind::Blank:
            if (!blank) out += "\n";
            blank = true;
            break;
        }
    }
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) out.pop_back();
    return out;
}

// The part of lines that the Command lines `epsf NAME ...` head (one for
// each form of the command): the index of the first, and the index of the
// next Command or Section line after them.
bool FindCommand(const std::vector<Line> &lines, const std::string &name, size_t &at, size_t &end)
{
    const std::string head = "epsf " + name;
    auto heads = [&](const Line &l) {
        return l.kind == Kind::Command && l.text.rfind(head, 0) == 0 &&
               (l.text.size() == head.size() || l.text[head.size()] == ' ');
    };
    for (at = 0; at < lines.size() && !heads(lines[at]); ++at) {}
    if (at == lines.size()) return false;
    for (end = at + 1; end < lines.size() && heads(lines[end]);) ++end;
    for (; end < lines.size(); ++end)
        if (lines[end].kind == Kind::Command || lines[end].kind == Kind::Section) break;
    return true;
}

// Text for roff: backslashes and minus signs escaped, and a line that would
// start with a control character made plain.
std::string Roff(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

} // namespace

std::string ManualText()
{
    std::vector<Line> lines = Parse();
    return Plain(lines, 0, lines.size(), 0);
}

std::string CommandHelp(const std::string &command)
{
    std::vector<Line> lines = Parse();
    size_t at, end;
    if (!FindCommand(lines, command, at, end)) return {};
    std::string out = "usage: " + lines[at].text + "\n";
    size_t body = at + 1;
    for (; body < end && lines[body].kind == Kind::Command; ++body) out += "       " + lines[body].text + "\n";
    return out + "\n" + Plain(lines, body, end, 0);
}

namespace {

// The lines of the SYNOPSIS section, each indented by two, headed "usage:".
std::string Synopsis(const std::vector<Line> &lines)
{
    std::string out = "usage:\n";
    bool inSynopsis = false;
    for (const Line &l : lines) {
        if (l.kind == Kind::Section)
            inSynopsis = l.text == "SYNOPSIS";
        else if (inSynopsis && l.kind == Kind::Verbatim)
            out += "  " + l.text + "\n";
    }
    return out;
}

const char kWhereToReadOn[] =
    "A command's options: epsf COMMAND --help. The whole manual: man epsf, or epsf help all.\n";

} // namespace

std::string UsageText() { return Synopsis(Parse()) + "\n" + kWhereToReadOn; }

std::string SummaryText()
{
    std::vector<Line> lines = Parse();
    std::string name;
    for (size_t i = 0; i + 1 < lines.size() && name.empty(); ++i)
        if (lines[i].kind == Kind::Section && lines[i].text == "NAME") name = lines[i + 1].text + "\n\n";
    return name + Synopsis(lines) + "\n" + kWhereToReadOn;
}

std::string ManualRoff(const std::string &version)
{
    std::vector<Line> lines = Parse();
    // No hyphenation and no justification: the words stand as in --help.
    std::string out = ".TH EPSF 1 \"\" \"epsf " + version + "\" \"User Commands\"\n.nh\n.ad l\n";
    bool paragraph = false; // an empty line was met: the next text starts a paragraph
    bool verbatim = false;
    bool inTerm = false; // the running text belongs to a term's description
    for (const Line &l : lines) {
        if (verbatim && l.kind != Kind::Verbatim) {
            out += ".fi\n.RE\n";
            verbatim = false;
        }
        switch (l.kind) {
        case Kind::Section:
            out += ".SH " + Roff(l.text) + "\n";
            paragraph = inTerm = false;
            break;
        case Kind::Command:
            out += ".SS " + Roff(l.text) + "\n";
            paragraph = inTerm = false;
            break;
        case Kind::Term:
            out += ".TP\n\\fB" + Roff(l.text) + "\\fR\n";
            paragraph = false;
            inTerm = true;
            break;
        case Kind::TermText:
            if (paragraph) out += inTerm ? ".IP\n" : ".PP\n";
            out += Roff(l.text) + "\n";
            paragraph = false;
            break;
        case Kind::Verbatim:
            if (!verbatim) {
                if (paragraph && !inTerm) out += ".PP\n";
                out += ".RS 2\n.nf\n";
                verbatim = true;
            }
            out += Roff(l.text) + "\n";
            paragraph = false;
            break;
        case Kind::Text:
            if (paragraph || inTerm) out += ".PP\n";
            out += Roff(l.text) + "\n";
            paragraph = inTerm = false;
            break;
        case Kind::Blank: paragraph = true; break;
        }
    }
    if (verbatim) out += ".fi\n.RE\n";
    return out;
}
