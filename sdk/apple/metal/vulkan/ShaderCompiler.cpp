#include "sdk/apple/metal/vulkan/ShaderCompiler.h"

#include <shaderc/shaderc.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "sdk/apple/metal/vulkan/BlockSize.h"
#include "sdk/apple/metal/vulkan/SpirvWords.h"
#include "sdk/apple/metal/vulkan/StrictFloat.h"

namespace mtlvk {

namespace {

// Reads "#pragma stage(kind) name" by hand: a backtracking regex runs out of
// stack on long source lines.
class PragmaScanner {
 public:
  explicit PragmaScanner(std::string_view line) : line_(line) {}

  bool stagePragma(std::string* kind, std::string* name) {
    skipSpace();
    if (!take('#')) return false;
    skipSpace();
    if (!takeWord("pragma") || skipSpace() == 0 || !takeWord("stage")) return false;
    skipSpace();
    if (!take('(')) return false;
    skipSpace();
    if (!identifier(kind)) return false;
    skipSpace();
    if (!take(')')) return false;
    skipSpace();
    if (!identifier(name)) return false;
    skipSpace();
    return at_ == line_.size();
  }

  // "#extension name : behaviour", whatever follows.
  bool extension(std::string* name, std::string* behaviour) {
    skipSpace();
    if (!take('#')) return false;
    skipSpace();
    if (!takeWord("extension") || skipSpace() == 0 || !identifier(name)) return false;
    skipSpace();
    if (!take(':')) return false;
    skipSpace();
    return identifier(behaviour);
  }

 private:
  size_t skipSpace() {
    const size_t start = at_;
    while (at_ < line_.size() && std::isspace(static_cast<unsigned char>(line_[at_]))) ++at_;
    return at_ - start;
  }
  bool take(char c) {
    if (at_ >= line_.size() || line_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool takeWord(const char* word) {
    const size_t length = std::strlen(word);
    if (line_.compare(at_, length, word) != 0) return false;
    at_ += length;
    return true;
  }
  static bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
  bool identifier(std::string* out) {
    const size_t start = at_;
    while (at_ < line_.size() && isWordChar(line_[at_])) ++at_;
    *out = std::string(line_.substr(start, at_ - start));
    return at_ > start;
  }

  std::string_view line_;
  size_t at_ = 0;
};

// Whether a block comment is still open after the line, given whether one was before it.
bool blockCommentOpenAfter(const std::string& line, bool open) {
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const bool closes = open && line[i] == '*' && line[i + 1] == '/';
    const bool opens = !open && line[i] == '/' && line[i + 1] == '*';
    if (!open && line[i] == '/' && line[i + 1] == '/') break;
    if (closes || opens) {
      open = opens;
      ++i;
    }
  }
  return open;
}

// Splits "#pragma stage(kind) name" blocks off the shared prelude; a stage line
// inside a block comment is part of the comment.
bool splitEntryPoints(const std::string& source, std::string* prelude, std::vector<LibrarySplit::Entry>* blocks,
                      std::string* error) {
  std::istringstream in(source);
  std::string line;
  int number = 0;
  bool inComment = false;
  std::unordered_map<std::string, int> stageLineOf;  // by entry point name
  while (std::getline(in, line)) {
    ++number;
    std::string kind, name;
    const bool commented = inComment;
    inComment = blockCommentOpenAfter(line, inComment);
    if (!commented && parseStageLine(line, &kind, &name)) {
      MTLFunctionType type;
      if (kind == "vertex") type = MTLFunctionTypeVertex;
      else if (kind == "fragment") type = MTLFunctionTypeFragment;
      else if (kind == "compute" || kind == "kernel") type = MTLFunctionTypeKernel;
      else {
        *error = "line " + std::to_string(number) + ": unknown stage '" + kind + "'";
        return false;
      }
      // Looked up by name, a second function of one name could never be found.
      if (const auto [same, added] = stageLineOf.emplace(name, number); !added) {
        *error = "line " + std::to_string(number) + ": entry point '" + name + "' is already defined on line " +
                 std::to_string(same->second);
        return false;
      }
      blocks->push_back({name, type, number + 1, {}});
      continue;
    }
    (blocks->empty() ? *prelude : blocks->back().body) += line + "\n";
  }
  if (blocks->empty()) {
    *error = "no entry point: mark each one with '#pragma stage(vertex|fragment|compute) name'";
    return false;
  }
  return true;
}

// The original platform's compiler takes brackets ((, [ and { together) 256
// levels deep. Ours recurses once a level in macro arguments and runs out of
// stack some thousands deep, ending the process.
constexpr size_t kMaxBracketDepth = 256;

// The compiler takes this many characters of a string; it reads the rest of
// the line as source, brackets and all.
constexpr size_t kMaxStringLength = 1024;

// Where the compiler stops reading a string whose text starts at `at`: at its
// closing quote, at the line end, or past kMaxStringLength characters. An
// escape is one character: a backslash and the next ("\"" among them), or
// "\x" and all the hexadecimal digits after it, or up to three octal ones.
// A file name has no escapes.
size_t endOfString(const std::string& text, size_t at, bool escapes) {
  const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t taken = 0; at < text.size() && text[at] != '"' && text[at] != '\n'; ++taken) {
    if (taken == kMaxStringLength) return at;
    if (!escapes || text[at] != '\\' || at + 1 == text.size() || text[at + 1] == '\n') {
      ++at;
    } else if (text[at + 1] == 'x') {
      at += 2;
      while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]))) ++at;
    } else if (isOctal(text[at + 1])) {
      const size_t last = at + 4;
      ++at;
      while (at < last && at < text.size() && isOctal(text[at])) ++at;
    } else {
      at += 2;
    }
  }
  return at;
}

// Where the token after the expression of a "#line" number that starts at
// `at` starts, past blanks and comments, which the compiler reads without
// escapes as it looks for more of the expression; npos where the compiler
// finds no expression to read. Sets *macro where it meets a macro name, which
// may stand for an operator or nothing: then where it ends is not known.
size_t afterLineNumber(const std::string& text, size_t at, bool* macro) {
  const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  const auto isOneOf = [](const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; };
  bool operand = true;  // whether an operand comes next
  bool started = false;
  size_t open = 0;  // brackets
  bool definedOperand = false;  // the name "defined" tests is no macro
  while (at < text.size()) {
    const char c = text[at];
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if (c == ' ' || c == '\t') {
      ++at;
    } else if (c == '/' && next == '*') {
      // A comment is a blank, even one ending on a later line.
      const size_t end = text.find("*/", at + 2);
      if (end == std::string::npos) return std::string::npos;
      at = end + 2;
    } else if (operand && (isOneOf("-+~!(", c) || isWordChar(c))) {
      const size_t word = at;
      while (at < text.size() && isWordChar(text[at])) ++at;
      const std::string_view name = std::string_view(text).substr(word, at - word);
      if (at == word) {
        open += c == '(';
        ++at;
      } else if (std::isdigit(static_cast<unsigned char>(c)) && name.find_first_of("uU") != std::string_view::npos) {
        // No signed number: the compiler stops there.
        return std::string::npos;
      } else if (name != "defined") {
        if (!std::isdigit(static_cast<unsigned char>(c)) && !definedOperand) *macro = true;
        operand = false;
        definedOperand = false;
      } else {
        definedOperand = true;
      }
      started = true;
    } else if (!operand && c == ')' && open > 0) {
      ++at, --open;
    } else if (!operand && c == '/' && next != '/') {
      ++at;
      operand = true;
    } else if (!operand && isOneOf("+-*%<>=!&|^", c)) {
      // "<<", "==", "&&" and the like are one operator.
      at += isOneOf("<>=&|", next) ? 2 : 1;
      operand = true;
    } else {
      // A name where an operator comes next is a macro too.
      if (isWordChar(c) && !std::isdigit(static_cast<unsigned char>(c))) *macro = true;
      return started ? at : std::string::npos;
    }
  }
  return std::string::npos;
}

// The line on which brackets outside comments and strings first nest deeper than that, or 0.
// A line comment ending in a backslash goes on to the next line where
// commentsJoin, and from where an extension turns line continuations on.
// stageLines, in order, are the lines the source is split into entry points at.
// Sets *unchecked where the line is one of such an extension in a conditional
// group: which groups the compiler skips is not worked out, and taking it
// either way may hide deep brackets the compiler reads.
int lineOfTooDeepBrackets(const std::string& source, bool commentsJoin, const std::vector<int>& stageLines,
                          bool* unchecked) {
  // The compiler joins a line ending in a backslash to the next before it
  // looks for comments: "*\<newline>/" ends one. Where they were joined, to
  // count the lines. It ends a line at "\r\n", "\n" and a lone "\r" alike.
  std::string text;
  text.reserve(source.size());
  std::vector<size_t> joins;
  // Where each stage line starts. The compiler reads each entry point after
  // the prelude alone: nothing the one before leaves open goes on into it.
  std::vector<size_t> splits;
  int sourceLine = 1;  // counted as the split counts them, by "\n" alone
  if (!stageLines.empty() && stageLines[0] == 1) splits.push_back(0);
  const auto lineEndAt = [&source](size_t at) -> size_t {
    if (at >= source.size() || (source[at] != '\r' && source[at] != '\n')) return 0;
    return source.compare(at, 2, "\r\n") == 0 ? 2 : 1;
  };
  for (size_t i = 0; i < source.size(); ++i) {
    if (const size_t joined = source[i] == '\\' ? lineEndAt(i + 1) : 0) {
      joins.push_back(text.size());
      i += joined;
    } else if (const size_t lineEnd = lineEndAt(i)) {
      text += '\n';
      i += lineEnd - 1;
    } else {
      text += source[i];
    }
    if (source[i] == '\n') {
      ++sourceLine;
      if (splits.size() < stageLines.size() && stageLines[splits.size()] == sourceLine) splits.push_back(text.size());
    }
  }
  const auto lineAt = [&joins](int line, size_t at) {
    return line + static_cast<int>(std::upper_bound(joins.begin(), joins.end(), at) - joins.begin());
  };
  int line = 1;
  // The closing bracket each open one waits for. One of another kind closes
  // nothing: the macro calls of "F(}F(}..." still nest in the compiler. Each
  // entry point starts with those the prelude leaves open.
  std::string open, preludeOpen;
  // Whether an extension turned line continuations on. Each entry point is
  // compiled after the shared prelude alone: one turned on in another is off.
  bool continuations = false, preludeContinuations = false, inEntry = false;
  // How deep in conditional groups, which the entry points start in as well.
  size_t groups = 0, preludeGroups = 0;
  bool lineStart = true;  // only blanks and comments so far on this line
  size_t nextSplit = 0;    // the first split not passed yet
  // Where the file name of "#include" or "#line N", which the compiler reads
  // without escapes, would start.
  size_t fileNameAt = std::string::npos;
  // Up to where the rest of a "#line" line whose file name may start anywhere
  // is read as plain text: no quote or comment mark there hides what follows.
  size_t plainTextEnd = 0;
  // Whether a quote came in that plain text: before one, no string can be
  // open, so a comment mark there starts a comment.
  bool plainQuoteSeen = false;
  // Where the header name of "#include <name>" would start: the compiler reads
  // no string or comment in it.
  size_t headerNameAt = std::string::npos;
  size_t headerEnd = 0;
  bool headerEndKnown = false;
  // The first split in (from, to], or npos.
  const auto splitWithin = [&splits, &nextSplit](size_t from, size_t to) {
    while (nextSplit < splits.size() && splits[nextSplit] <= from) ++nextSplit;
    return nextSplit < splits.size() && splits[nextSplit] <= to ? splits[nextSplit] : std::string::npos;
  };
  // A comment or string that would run on into the next entry point ends at its stage line.
  const auto resumeAt = [&](size_t split, size_t* i) {
    line += static_cast<int>(std::count(text.data() + *i, text.data() + split, '\n'));
    *i = split - 1;
    lineStart = true;
  };
  const auto enterEntry = [&] {
    if (!inEntry) preludeContinuations = continuations, preludeGroups = groups, preludeOpen = open;
    groups = preludeGroups;
    open = preludeOpen;
    inEntry = true;
    continuations = preludeContinuations;
  };
  // Whether the prelude ends inside a block comment: each entry point then
  // starts in it.
  bool preludeEndsInComment = false;
  enum class Comment { RunsToTheEnd, Ends, RunsIntoAnEntryPoint };
  // Skips a block comment from `from` on, which opened at *i: to its last
  // character, or to before the next stage line.
  const auto skipBlockComment = [&](size_t from, size_t* i) {
    const bool inPrelude = splits.empty() || *i < splits[0];
    const size_t split = splitWithin(*i, text.size());
    const size_t end = std::string_view(text.data(), split == std::string::npos ? text.size() : split).find("*/", from);
    if (end != std::string::npos) {
      line += static_cast<int>(std::count(text.data() + *i, text.data() + end, '\n'));
      *i = end + 1;
      return Comment::Ends;
    }
    if (split == std::string::npos) return Comment::RunsToTheEnd;
    if (inPrelude) preludeEndsInComment = true;
    resumeAt(split, i);
    return Comment::RunsIntoAnEntryPoint;
  };
  // The end of the line at `at`, or npos. Lines joined by backslashes are one
  // line, which may be long and hold many directives and line comments: the
  // end found is kept for all of them.
  size_t lineEnd = 0;
  bool lineEndKnown = false;
  const auto lineEndFrom = [&text, &lineEnd, &lineEndKnown](size_t at) {
    if (!lineEndKnown || lineEnd < at) lineEnd = text.find('\n', at);
    lineEndKnown = true;
    return lineEnd;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    // Only a stage line the split took starts an entry point (one it read as
    // comment is an unknown pragma to the compiler), whatever blanks the split
    // skipped before its "#". One after a join starts a line of its entry point.
    if (i == 0 ? !splits.empty() && splits[0] == 0 : splitWithin(i - 1, i) == i) {
      lineStart = true;
      enterEntry();
      if (preludeEndsInComment) {
        if (skipBlockComment(i, &i) == Comment::RunsToTheEnd) return 0;
        continue;
      }
    }
    const bool directive = c == '#' && lineStart;
    const bool wasLineStart = lineStart;
    if (c != ' ' && c != '\t') lineStart = c == '\n';
    if (c == '\n') {
      ++line;
    } else if (directive) {
      const std::string_view words = std::string_view(text).substr(i, lineEndFrom(i) - i);
      std::string name, behaviour;
      size_t at = i + 1;
      const auto skipBlanks = [&text, &at] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      };
      skipBlanks();
      const auto isWordChar = [&text](size_t c) {
        return c < text.size() && (std::isalnum(static_cast<unsigned char>(text[c])) || text[c] == '_');
      };
      // The directive's name, not a word after it, opens or closes a group.
      size_t wordEnd = at;
      while (isWordChar(wordEnd)) ++wordEnd;
      const std::string_view word = std::string_view(text).substr(at, wordEnd - at);
      if (word == "if" || word == "ifdef" || word == "ifndef") ++groups;
      if (word == "endif" && groups > 0) --groups;
      const bool include = text.compare(at, 7, "include") == 0 && !isWordChar(at + 7);
      const bool lineNumber = text.compare(at, 4, "line") == 0 && !isWordChar(at + 4);
      if (include || lineNumber) {
        at += include ? 7 : 4;
        skipBlanks();
        // The compiler works the number out as an expression, comments read
        // as blanks; the token after it is the file name.
        bool macro = false;
        fileNameAt = lineNumber ? afterLineNumber(text, at, &macro) : at;
        if (macro) plainTextEnd = lineEndFrom(i), plainQuoteSeen = false;
        if (include) headerNameAt = at;
      }
      if (PragmaScanner(words).extension(&name, &behaviour) &&
          (name == "GL_ARB_shading_language_420pack" || name == "all")) {
        if (groups > 0) {
          *unchecked = true;
          return lineAt(line, i);
        }
        // The compiler refuses to enable or require all of them.
        if (behaviour == "disable") continuations = false;
        if (behaviour == "warn" || (name != "all" && (behaviour == "enable" || behaviour == "require"))) continuations = true;
      }
    } else if (c == '<' && i == headerNameAt) {
      // One not closed on its line is none.
      // The next ">" is kept, as the line end is, for the many directives a long line may hold.
      if (!headerEndKnown || (headerEnd != std::string::npos && headerEnd < i)) headerEnd = text.find('>', i);
      headerEndKnown = true;
      if (headerEnd < lineEndFrom(i) && splitWithin(i, headerEnd) == std::string::npos) i = headerEnd;
    } else if (i < plainTextEnd && ((c == '"' && (plainQuoteSeen || endOfString(text, i + 1, true) !=
                                                                       endOfString(text, i + 1, false))) ||
                                    (c == '/' && plainQuoteSeen))) {
      // Plain text: the brackets still count. A string that ends at one place,
      // escapes read or not, is a string either way.
      if (c == '"') plainQuoteSeen = true;
    } else if (c == '/' && next == '/') {
      // Where the compiler does not join a line comment to the next line, it
      // reads that line: there end the comment at the join as well. A join
      // between the two slashes is before the comment, and joins.
      const size_t end = lineEndFrom(i);
      const auto join = std::upper_bound(joins.begin(), joins.end(), i + 1);
      if (!commentsJoin && !continuations && join != joins.end() && *join <= end) {
        i = *join - 1;
        lineStart = true;
        continue;
      }
      if (const size_t split = splitWithin(i + 1, end == std::string::npos ? text.size() : end); split != std::string::npos) {
        resumeAt(split, &i);
        continue;
      }
      if (end == std::string::npos) return 0;
      i = end - 1;
    } else if (c == '/' && next == '*') {
      const bool inPlainText = i < plainTextEnd;
      const Comment comment = skipBlockComment(i + 2, &i);
      if (comment == Comment::RunsToTheEnd) return 0;
      // The directive goes on after a comment ending on a later line, and so
      // does its plain text.
      if (inPlainText && comment == Comment::Ends && i >= plainTextEnd) plainTextEnd = lineEndFrom(i);
      // A directive may follow it, even one ending on a later line.
      if (comment == Comment::Ends) lineStart = wasLineStart;
    } else if (c == '"') {
      // A string of a preprocessor line ends on its line; its brackets and
      // comment marks are text the compiler does not nest on.
      const size_t end = endOfString(text, i + 1, i != fileNameAt);
      if (const size_t split = splitWithin(i, end); split != std::string::npos) {
        resumeAt(split, &i);
        continue;
      }
      if (end == text.size()) return 0;
      // At a line end or past the characters the compiler takes, it reads
      // what follows as source.
      i = text[end] == '"' ? end : end - 1;
    } else if (c == '(' || c == '[' || c == '{') {
      open += c == '(' ? ')' : c == '[' ? ']' : '}';
      if (open.size() > kMaxBracketDepth) return lineAt(line, i);
    } else if (!open.empty() && c == open.back()) {
      open.pop_back();
    }
  }
  return 0;
}

// Where the version directive starts, or npos: a "#version" inside a comment
// or after other text on its line is no directive.
size_t findVersionDirective(const std::string& text) {
  bool lineStart = true;  // only blanks and comments so far on this line
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\n') {
      lineStart = true;
    } else if (c == '/' && next == '/') {
      i = text.find('\n', i);
      if (i == std::string::npos) return std::string::npos;
      lineStart = true;
    } else if (c == '/' && next == '*') {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) return std::string::npos;
      i = end + 1;
    } else if (c == '#' && lineStart) {
      size_t word = i + 1;
      while (word < text.size() && (text[word] == ' ' || text[word] == '\t')) ++word;
      const size_t after = word + 7;
      if (text.compare(word, 7, "version") == 0 &&
          (after >= text.size() || !(std::isalnum(static_cast<unsigned char>(text[after])) || text[after] == '_')))
        return i;
      lineStart = false;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      lineStart = false;
    }
  }
  return std::string::npos;
}

// Whether the compiler goes on with a line comment ending in a backslash on
// the next line. It ends the comment at its line only at the versions it knows
// from before 420, whatever the profile word; at any other, one it refuses
// included, and with no version line (which compiles as 450), it goes on.
bool lineCommentsJoin(const std::string& prelude) {
  const size_t at = findVersionDirective(prelude);
  if (at == std::string::npos) return true;
  size_t i = prelude.find("version", at) + 7;
  while (i < prelude.size() && (prelude[i] == ' ' || prelude[i] == '\t')) ++i;
  // Read as the compiler does: the leading digits, wrapping round past 32 bits;
  // no digits read as 0.
  uint32_t version = 0;
  for (; i < prelude.size() && std::isdigit(static_cast<unsigned char>(prelude[i])); ++i)
    version = version * 10 + static_cast<uint32_t>(prelude[i] - '0');
  static const uint32_t kEndingAtTheLine[] = {0, 110, 120, 130, 140, 150, 330, 400, 410};
  return std::find(std::begin(kEndingAtTheLine), std::end(kEndingAtTheLine), version) == std::end(kEndingAtTheLine);
}

// The number to give "#line" for the next line to be `line`: below desktop
// version 330 the compiler takes the mark for the number of its own line.
// `prelude` starts with its version line.
int lineMarkFor(const std::string& prelude, int line) {
  size_t i = prelude.find("version") + 7;
  while (i < prelude.size() && (prelude[i] == ' ' || prelude[i] == '\t')) ++i;
  uint32_t version = 0;
  for (; i < prelude.size() && std::isdigit(static_cast<unsigned char>(prelude[i])); ++i)
    version = version * 10 + static_cast<uint32_t>(prelude[i] - '0');
  while (i < prelude.size() && (prelude[i] == ' ' || prelude[i] == '\t')) ++i;
  const bool es = version == 100 || prelude.compare(i, 2, "es") == 0;
  return version < 330 && !es ? line - 1 : line;
}

shaderc_compiler_t sharedCompiler() {
  // glslang sets itself up once per process; the compiler is thread-safe.
  static shaderc_compiler_t compiler = shaderc_compiler_initialize();
  return compiler;
}

shaderc_shader_kind shaderKind(MTLFunctionType type) {
  switch (type) {
    case MTLFunctionTypeVertex: return shaderc_vertex_shader;
    case MTLFunctionTypeFragment: return shaderc_fragment_shader;
    default: return shaderc_compute_shader;
  }
}

}  // namespace

bool parseStageLine(const std::string& line, std::string* kind, std::string* name) {
  return PragmaScanner(line).stagePragma(kind, name);
}

std::string LibrarySplit::text(const Entry& entry) const {
  return prelude + "#line " + std::to_string(lineMarkFor(prelude, entry.firstLine)) + "\n" + entry.body;
}

bool splitLibrary(const std::string& source, LibrarySplit* result, std::string* error) {
  // Split first for the version line the compiler reads, but report brackets
  // nested too deep before anything else.
  std::string prelude;
  std::vector<LibrarySplit::Entry> blocks;
  std::string splitError;
  const bool split = splitEntryPoints(source, &prelude, &blocks, &splitError);
  std::vector<int> stageLines;
  for (const LibrarySplit::Entry& block : blocks) stageLines.push_back(block.firstLine - 1);
  bool unchecked = false;
  if (const int line = lineOfTooDeepBrackets(source, lineCommentsJoin(prelude), stageLines, &unchecked)) {
    *error = "line " + std::to_string(line) +
             (unchecked ? ": line continuations turned on or off in a conditional group leave brackets unchecked for nesting deeper than "
                        : ": brackets nest deeper than ") +
             std::to_string(kMaxBracketDepth) + " levels";
    return false;
  }
  if (!split) {
    *error = splitError;
    return false;
  }
  // Metal source has no version line; GLSL needs one first, before any
  // lines a caller put in front of the source (such as remap defines). The
  // mark after one put first keeps the shared lines on their own numbers.
  const size_t version = findVersionDirective(prelude);
  if (version == std::string::npos) {
    prelude = "#version 450\n#line 1\n" + prelude;
  } else if (version != 0) {
    const size_t end = prelude.find('\n', version);
    const std::string line = prelude.substr(version, end == std::string::npos ? std::string::npos : end - version);
    prelude.erase(version, line.size());
    prelude = line + "\n#line " + std::to_string(lineMarkFor(line, 1)) + "\n" + prelude;
  }
  result->prelude = std::move(prelude);
  result->entries = std::move(blocks);
  return true;
}

bool compileLibrary(const std::string& source, const std::map<std::string, std::string>& macros,
                    std::vector<CompiledFunction>* functions, std::string* error, bool fastMath) {
  LibrarySplit split;
  if (!splitLibrary(source, &split, error)) return false;

  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
  shaderc_compile_options_set_source_language(options, shaderc_source_language_glsl);
  shaderc_compile_options_set_optimization_level(options, shaderc_optimization_level_performance);
  for (const auto& [name, value] : macros)
    shaderc_compile_options_add_macro_definition(options, name.data(), name.size(), value.data(), value.size());

  bool ok = true;
  for (const LibrarySplit::Entry& entry : split.entries) {
    // Built only as it is compiled, so one entry point's text is held at a time.
    const std::string text = split.text(entry);
    shaderc_compilation_result_t result = shaderc_compile_into_spv(sharedCompiler(), text.data(), text.size(),
                                                                   shaderKind(entry.type), entry.name.c_str(), "main", options);
    if (shaderc_result_get_compilation_status(result) != shaderc_compilation_status_success) {
      *error += shaderc_result_get_error_message(result);
      ok = false;
    } else {
      CompiledFunction function;
      function.name = entry.name;
      function.type = entry.type;
      const uint32_t* words = reinterpret_cast<const uint32_t*>(shaderc_result_get_bytes(result));
      function.spirv.assign(words, words + shaderc_result_get_length(result) / 4);
      if (!fastMath) disableFastMath(&function.spirv);
      if (remapBindings(&function, error)) functions->push_back(std::move(function));
      else ok = false;
    }
    shaderc_result_release(result);
  }
  shaderc_compile_options_release(options);
  return ok;
}

namespace {

using namespace spirv;

// The storage classes and execution modes the reflection needs.
enum : uint32_t {
  StorageUniformConstant = 0, StorageInput = 1, StorageUniform = 2, StorageWorkgroup = 4, StoragePrivate = 6,
  StorageFunction = 7, StorageStorageBuffer = 12,
  ModeLocalSize = 17, ModeLocalSizeId = 38,
};

// The data type of a scalar of `bits`; none for widths inputs do not take.
MTLDataType scalarDataType(bool floating, uint32_t bits, bool isSigned) {
  if (floating) return bits == 32 ? MTLDataTypeFloat : bits == 16 ? MTLDataTypeHalf : MTLDataTypeNone;
  switch (bits) {
    case 32: return isSigned ? MTLDataTypeInt : MTLDataTypeUInt;
    case 16: return isSigned ? MTLDataTypeShort : MTLDataTypeUShort;
    case 8: return isSigned ? MTLDataTypeChar : MTLDataTypeUChar;
    default: return MTLDataTypeNone;
  }
}

// Byte counts stop at the largest count rather than wrap, so a huge shared
// array never reads as a small one.
uint64_t saturatingMul(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

struct TypeInfo {
  uint32_t opcode = 0;
  uint32_t sampled = 0;  // OpTypeImage: 1 sampled, 2 storage
  uint32_t dim = 0;
};

}  // namespace

bool remapBindings(CompiledFunction* function, std::string* error) {
  std::vector<uint32_t>& words = function->spirv;
  std::unordered_map<uint32_t, TypeInfo> types;
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;  // id -> (storage class, pointee)
  std::unordered_map<uint32_t, uint32_t> constants;
  std::unordered_map<uint32_t, std::vector<uint32_t>> composites;  // constant vector id -> its components' ids
  std::unordered_map<uint32_t, size_t> setWord, bindingWord;  // variable id -> word index of the literal
  std::unordered_map<uint32_t, bool> bufferBlock;
  std::unordered_map<uint32_t, uint32_t> locations;  // variable id -> location
  std::vector<std::pair<uint32_t, uint32_t>> variables;  // (id, pointer type)
  std::vector<uint32_t> localSizeIds;
  std::unordered_map<uint32_t, uint64_t> sizes;  // type id -> bytes, without padding
  std::unordered_map<uint32_t, MTLDataType> dataTypes;  // scalar and vector type id -> its data type

  const bool wellFormed = forEachInstruction(words, [&](const uint32_t* op, uint32_t opcode, uint32_t count) {
    const size_t i = static_cast<size_t>(op - words.data());
    switch (opcode) {
      case OpDecorate:
        if (op[2] == DecorationDescriptorSet) setWord[op[1]] = i + 3;
        if (op[2] == DecorationBinding) bindingWord[op[1]] = i + 3;
        if (op[2] == DecorationBufferBlock) bufferBlock[op[1]] = true;
        if (op[2] == DecorationLocation) locations[op[1]] = op[3];
        if (op[2] == DecorationBuiltIn && op[3] == BuiltInNumWorkgroups) function->readsGroupCount = true;
        break;
      case OpTypeImage: types[op[1]] = {opcode, op[7], op[3]}; break;
      case OpTypeSampler:
      case OpTypeSampledImage: types[op[1]] = {opcode, 0, 0}; break;
      case OpTypeArray:
        types[op[1]] = {opcode, 0, 0};
        // A length not worked out may be any size: count it as too many bytes.
        sizes[op[1]] = constants.count(op[3]) ? saturatingMul(sizes[op[2]], constants[op[3]]) : UINT64_MAX;
        break;
      case OpTypeInt:
      case OpTypeFloat:
        sizes[op[1]] = op[2] / 8;
        dataTypes[op[1]] = scalarDataType(opcode == OpTypeFloat, op[2], opcode == OpTypeInt && op[3] != 0);
        break;
      // The device keeps a shared flag in a word.
      case OpTypeBool: sizes[op[1]] = 4; break;
      case OpTypeVector:
      case OpTypeMatrix:
        sizes[op[1]] = saturatingMul(sizes[op[2]], op[3]);
        // Vector types follow their scalar's, one a component.
        if (opcode == OpTypeVector && dataTypes.count(op[2]) && dataTypes[op[2]] != MTLDataTypeNone)
          dataTypes[op[1]] = MTLDataType(dataTypes[op[2]] + op[3] - 1);
        break;
      case OpTypeStruct:
        for (uint32_t k = 2; k < count; ++k) sizes[op[1]] = saturatingAdd(sizes[op[1]], sizes[op[k]]);
        break;
      case OpTypePointer: pointers[op[1]] = {op[2], op[3]}; break;
      // Nothing specializes a constant: the device takes its default.
      case OpConstant:
      case OpSpecConstant: constants[op[2]] = op[3]; break;
      // Flags a selection of a length is made on, as 1 and 0.
      case OpConstantTrue:
      case OpSpecConstantTrue: constants[op[2]] = 1; break;
      case OpConstantFalse:
      case OpSpecConstantFalse: constants[op[2]] = 0; break;
      case OpConstantComposite:
      case OpSpecConstantComposite: composites[op[2]].assign(op + 3, op + count); break;
      // A length worked out from such constants (an array of 2 * N); one of an
      // operand not worked out stays unknown.
      case OpSpecConstantOp:
        if (count == 5 && constants.count(op[4])) {
          const uint32_t x = constants[op[4]];
          if (op[3] == OpSNegate) constants[op[2]] = 0u - x;
          if (op[3] == OpNot) constants[op[2]] = ~x;
          if (op[3] == OpLogicalNot) constants[op[2]] = x == 0;
        }
        // A length of gl_WorkGroupSize.x: a component of a constant vector.
        if (count == 6 && op[3] == OpCompositeExtract && composites.count(op[4])) {
          const std::vector<uint32_t>& components = composites[op[4]];
          if (op[5] < components.size() && constants.count(components[op[5]])) constants[op[2]] = constants[components[op[5]]];
        }
        // A length of N > 1u ? N : 1u.
        if (count == 7 && op[3] == OpSelect && constants.count(op[4]) && constants.count(op[5]) && constants.count(op[6]))
          constants[op[2]] = constants[op[4]] != 0 ? constants[op[5]] : constants[op[6]];
        if (count == 6 && constants.count(op[4]) && constants.count(op[5])) {
          const uint32_t x = constants[op[4]], y = constants[op[5]];
          if (op[3] == OpIAdd) constants[op[2]] = x + y;
          if (op[3] == OpISub) constants[op[2]] = x - y;
          if (op[3] == OpIMul) constants[op[2]] = x * y;
          if (op[3] == OpUDiv && y != 0) constants[op[2]] = x / y;
          if (op[3] == OpUMod && y != 0) constants[op[2]] = x % y;
          if (op[3] == OpBitwiseOr) constants[op[2]] = x | y;
          if (op[3] == OpBitwiseXor) constants[op[2]] = x ^ y;
          if (op[3] == OpBitwiseAnd) constants[op[2]] = x & y;
          const int32_t sx = static_cast<int32_t>(x), sy = static_cast<int32_t>(y);
          if (op[3] == OpIEqual || op[3] == OpLogicalEqual) constants[op[2]] = x == y;
          if (op[3] == OpINotEqual || op[3] == OpLogicalNotEqual) constants[op[2]] = x != y;
          if (op[3] == OpLogicalOr) constants[op[2]] = x != 0 || y != 0;
          if (op[3] == OpLogicalAnd) constants[op[2]] = x != 0 && y != 0;
          if (op[3] == OpUGreaterThan) constants[op[2]] = x > y;
          if (op[3] == OpSGreaterThan) constants[op[2]] = sx > sy;
          if (op[3] == OpUGreaterThanEqual) constants[op[2]] = x >= y;
          if (op[3] == OpSGreaterThanEqual) constants[op[2]] = sx >= sy;
          if (op[3] == OpULessThan) constants[op[2]] = x < y;
          if (op[3] == OpSLessThan) constants[op[2]] = sx < sy;
          if (op[3] == OpULessThanEqual) constants[op[2]] = x <= y;
          if (op[3] == OpSLessThanEqual) constants[op[2]] = sx <= sy;
          // A signed length (GLSL's int) works out as signed: INT_MIN / -1 has no quotient.
          if (y != 0 && !(x == 0x80000000u && y == 0xFFFFFFFFu)) {
            if (op[3] == OpSDiv) constants[op[2]] = static_cast<uint32_t>(sx / sy);
            // GLSL's % of ints is a modulus: it takes the divisor's sign.
            const int32_t rem = sx % sy;
            if (op[3] == OpSMod) constants[op[2]] = static_cast<uint32_t>(rem != 0 && (rem < 0) != (sy < 0) ? rem + sy : rem);
          }
          // A length of 1 << N or N >> 1; a shift past the word has no value.
          if (y < 32) {
            if (op[3] == OpShiftLeftLogical) constants[op[2]] = x << y;
            if (op[3] == OpShiftRightLogical) constants[op[2]] = x >> y;
            if (op[3] == OpShiftRightArithmetic) constants[op[2]] = static_cast<uint32_t>(static_cast<int32_t>(x) >> y);
          }
        }
        break;
      case OpVariable: variables.push_back({op[2], op[1]}); break;
      case OpExecutionMode:
        if (op[2] == ModeLocalSize) function->localSize[0] = op[3], function->localSize[1] = op[4], function->localSize[2] = op[5];
        break;
      case OpExecutionModeId:
        if (op[2] == ModeLocalSizeId) localSizeIds = {op[3], op[4], op[5]};
        break;
    }
  });
  if (!wellFormed) {
    *error += function->name + ": malformed SPIR-V\n";
    return false;
  }
  for (size_t k = 0; k < localSizeIds.size(); ++k) function->localSize[k] = constants[localSizeIds[k]];
  uint64_t privateMemoryLength = 0;
  for (const auto& [id, pointerType] : variables) {
    const auto [storage, pointee] = pointers[pointerType];
    if (storage == StorageWorkgroup)
      function->sharedMemoryLength = saturatingAdd(function->sharedMemoryLength, sizes[pointee]);
    if (storage == StoragePrivate || storage == StorageFunction)
      privateMemoryLength = saturatingAdd(privateMemoryLength, sizes[pointee]);
  }
  if (privateMemoryLength > kMaxPrivateMemoryLength) {
    const std::string declared =
        privateMemoryLength == UINT64_MAX ? "more memory than can be counted" : std::to_string(privateMemoryLength) + " bytes";
    *error += function->name + ": keeps " + declared + " for each thread; the device builds at most " +
              std::to_string(kMaxPrivateMemoryLength) + "\n";
    return false;
  }

  if (function->type == MTLFunctionTypeVertex) {
    // Built-in inputs carry no location and are not vertex attributes.
    for (const auto& [id, pointerType] : variables) {
      const auto [storage, pointee] = pointers[pointerType];
      if (storage != StorageInput || !locations.count(id)) continue;
      const auto type = dataTypes.find(pointee);
      function->inputs.push_back({locations[id], true, type != dataTypes.end() ? type->second : MTLDataTypeNone});
    }
    std::sort(function->inputs.begin(), function->inputs.end(),
              [](const MTLVertexAttribute& a, const MTLVertexAttribute& b) { return a.attributeIndex < b.attributeIndex; });
  }

  const uint32_t stageBase = function->type == MTLFunctionTypeFragment ? kFragmentBindingBase : 0;
  for (const auto& [id, pointerType] : variables) {
    if (!setWord.count(id) || !bindingWord.count(id)) continue;
    const auto [storage, pointee] = pointers[pointerType];
    const uint32_t set = words[setWord[id]], slot = words[bindingWord[id]];
    const TypeInfo type = types[pointee];
    ShaderBinding b;
    b.slot = slot;
    uint32_t expectedSet = 0, base = 0;
    if (type.opcode == OpTypeArray) {
      *error += function->name + ": arrays of resources are not supported (set " + std::to_string(set) + ", binding " +
                std::to_string(slot) + ")\n";
      return false;
    } else if (storage == StorageStorageBuffer || (storage == StorageUniform && bufferBlock[pointee])) {
      b.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    } else if (storage == StorageUniform) {
      b.type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    } else if (type.opcode == OpTypeImage) {
      b.type = type.sampled == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      expectedSet = 1, base = kTextureBindingBase;
    } else if (type.opcode == OpTypeSampledImage) {
      b.type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      expectedSet = 1, base = kTextureBindingBase;
    } else if (type.opcode == OpTypeSampler) {
      b.type = VK_DESCRIPTOR_TYPE_SAMPLER;
      expectedSet = 2, base = kSamplerBindingBase;
    } else {
      continue;
    }
    // A combined texture also takes the sampler slot of its number, and there are 16 of those.
    const bool combined = b.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    const uint32_t limit = expectedSet == 2 || combined ? 16 : 31;
    if (set != expectedSet || slot >= limit) {
      static const char* kinds[] = {"buffers", "textures", "samplers"};
      *error += function->name + ": " + (combined ? "combined texture samplers" : kinds[expectedSet]) + " belong in set " +
                std::to_string(expectedSet) +
                " with a binding below " + std::to_string(limit) + " (found set " + std::to_string(set) +
                ", binding " + std::to_string(slot) + ")\n";
      return false;
    }
    if (expectedSet == 0) b.blockSize = declaredBlockSize(words, pointee);
    b.binding = stageBase + base + slot;
    // The device takes one descriptor a binding of a stage.
    if (std::any_of(function->bindings.begin(), function->bindings.end(),
                    [&b](const ShaderBinding& other) { return other.binding == b.binding; })) {
      static const char* kinds[] = {"buffer", "texture", "sampler"};
      *error += function->name + ": " + kinds[expectedSet] + " slot " + std::to_string(slot) + " is taken twice\n";
      return false;
    }
    words[setWord[id]] = 0;
    words[bindingWord[id]] = b.binding;
    function->bindings.push_back(b);
  }
  return true;
}

}  // namespace mtlvk
