#include "render/pdf_merge.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quillet::render {
namespace {

[[noreturn]] void Bad(const std::string& what) {
  throw std::runtime_error("a share of the PDF cannot be joined: " + what);
}

std::string ReadAt(std::FILE* f, long at, std::size_t length) {
  std::string s(length, '\0');
  if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(s.data(), 1, length, f) != length) {
    Bad("reading it failed");
  }
  return s;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool IsDelimiter(char c) {
  return std::strchr("()<>[]{}/%", c) != nullptr;
}

// The whole number that starts at `at` after blanks; moves `at` past it.
long NumberAt(std::string_view s, std::size_t& at) {
  while (at < s.size() && IsSpace(s[at])) ++at;
  long value = 0;
  const auto [end, ec] = std::from_chars(s.data() + at, s.data() + s.size(), value);
  if (ec != std::errc()) Bad("a number was expected");
  at = static_cast<std::size_t>(end - s.data());
  return value;
}

// The object number of the reference after `key` ("/Pages 1 0 R").
int ReferenceAfter(std::string_view s, std::string_view key) {
  std::size_t at = s.find(key);
  if (at == std::string_view::npos) Bad(std::string(key) + " is missing");
  at += key.size();
  return static_cast<int>(NumberAt(s, at));
}

struct Part {
  std::FILE* file = nullptr;
  std::string header;         // the bytes before its first object
  std::vector<long> offsets;  // by object number, -1 for none
  std::vector<long> ends;     // where each object's bytes end
  std::vector<int> inFile;    // its objects in the order they stand in the file
  int root = 0, info = 0, pages = 0;
  std::vector<int> kids;  // its page objects, in its page order
  std::vector<long> renumbered;
};

Part Read(std::FILE* f) {
  Part p;
  p.file = f;
  if (std::fseek(f, 0, SEEK_END) != 0) Bad("its size is unknown");
  const long size = std::ftell(f);
  const long tailAt = std::max(0L, size - 256);
  const std::string tail = ReadAt(f, tailAt, static_cast<std::size_t>(size - tailAt));
  std::size_t at = tail.rfind("startxref");
  if (at == std::string::npos) Bad("it has no cross-reference table");
  at += 9;
  const long xref = NumberAt(tail, at);
  if (xref <= 0 || xref >= size) Bad("its cross-reference table is out of place");
  const std::string table = ReadAt(f, xref, static_cast<std::size_t>(size - xref));
  if (!table.starts_with("xref")) Bad("it has a cross-reference stream");
  at = 4;
  if (NumberAt(table, at) != 0) Bad("its table has more than one section");
  const long count = NumberAt(table, at);
  while (at < table.size() && IsSpace(table[at])) ++at;
  if (count <= 0 || at + static_cast<std::size_t>(count) * 20 > table.size()) {
    Bad("its table is short");
  }
  p.offsets.assign(static_cast<std::size_t>(count), -1);
  for (long n = 0; n < count; ++n) {
    const std::string_view entry(table.data() + at + static_cast<std::size_t>(n) * 20, 20);
    if (entry[17] != 'n') continue;
    std::size_t e = 0;
    p.offsets[static_cast<std::size_t>(n)] = NumberAt(entry, e);
  }
  const std::string_view trailer =
      std::string_view(table).substr(at + static_cast<std::size_t>(count) * 20);
  p.root = ReferenceAfter(trailer, "/Root");
  p.info = ReferenceAfter(trailer, "/Info");

  for (std::size_t n = 0; n < p.offsets.size(); ++n) {
    if (p.offsets[n] >= 0) p.inFile.push_back(static_cast<int>(n));
  }
  std::sort(p.inFile.begin(), p.inFile.end(), [&p](int a, int b) {
    return p.offsets[static_cast<std::size_t>(a)] < p.offsets[static_cast<std::size_t>(b)];
  });
  if (p.inFile.empty()) Bad("it has no objects");
  p.ends.assign(p.offsets.size(), -1);
  for (std::size_t i = 0; i < p.inFile.size(); ++i) {
    const long end =
        i + 1 < p.inFile.size() ? p.offsets[static_cast<std::size_t>(p.inFile[i + 1])] : xref;
    p.ends[static_cast<std::size_t>(p.inFile[i])] = end;
  }
  p.header =
      ReadAt(f, 0, static_cast<std::size_t>(p.offsets[static_cast<std::size_t>(p.inFile[0])]));
  return p;
}

bool Valid(const Part& p, int n) {
  return n > 0 && static_cast<std::size_t>(n) < p.offsets.size() &&
         p.offsets[static_cast<std::size_t>(n)] >= 0;
}

// The object's bytes after its "N 0 obj" line, to just before the next object.
std::string Body(const Part& p, int n) {
  if (!Valid(p, n)) Bad("object " + std::to_string(n) + " is missing");
  const long at = p.offsets[static_cast<std::size_t>(n)];
  std::string s =
      ReadAt(p.file, at, static_cast<std::size_t>(p.ends[static_cast<std::size_t>(n)] - at));
  const std::string head = std::to_string(n) + " 0 obj";
  if (!s.starts_with(head)) Bad("object " + std::to_string(n) + " is not where its table says");
  std::size_t body = head.size();
  while (body < s.size() && (s[body] == '\r' || s[body] == '\n' || s[body] == ' ')) ++body;
  return s.substr(body);
}

void ReadPageTree(Part& p) {
  p.pages = ReferenceAfter(Body(p, p.root), "/Pages");
  const std::string tree = Body(p, p.pages);
  std::size_t at = tree.find("/Kids");
  if (at == std::string::npos) Bad("its page tree has no pages");
  at = tree.find('[', at);
  if (at == std::string::npos) Bad("its page tree has no pages");
  ++at;
  for (;;) {
    while (at < tree.size() && IsSpace(tree[at])) ++at;
    if (at >= tree.size()) Bad("its page tree is cut short");
    if (tree[at] == ']') break;
    const long n = NumberAt(tree, at);
    NumberAt(tree, at);
    while (at < tree.size() && IsSpace(tree[at])) ++at;
    if (at >= tree.size() || tree[at] != 'R') Bad("its page tree holds something but pages");
    ++at;
    p.kids.push_back(static_cast<int>(n));
  }
}

// The object's text with every reference "N G R" renumbered; a stream's data is copied as it is.
void Renumber(std::string_view s, const Part& p, long pagesTree, std::string& out) {
  // The last two numbers written, where each starts in `out`, for a reference that follows.
  std::size_t numberAt[2] = {0, 0};
  std::size_t numberLength[2] = {0, 0};
  int numbers = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (IsSpace(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool number = false;
    if (c == '%') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else if (c == '(') {
      int depth = 0;
      while (i < s.size()) {
        const char d = s[i++];
        if (d == '\\') {
          ++i;
        } else if (d == '(') {
          ++depth;
        } else if (d == ')' && --depth == 0) {
          break;
        }
      }
    } else if (c == '<' || c == '>') {
      if (i + 1 < s.size() && s[i + 1] == c) {
        i += 2;
      } else if (c == '<') {
        while (i < s.size() && s[i] != '>') ++i;
        ++i;
      } else {
        ++i;
      }
    } else if (c == '/') {
      ++i;
      while (i < s.size() && !IsSpace(s[i]) && !IsDelimiter(s[i])) ++i;
    } else if (IsDelimiter(c)) {
      ++i;
    } else {
      while (i < s.size() && !IsSpace(s[i]) && !IsDelimiter(s[i])) ++i;
      const std::string_view word = s.substr(start, i - start);
      number = word.find_first_not_of("0123456789") == std::string_view::npos;
      if (word == "R" && numbers >= 2) {
        long n = 0;
        std::from_chars(out.data() + numberAt[0], out.data() + numberAt[0] + numberLength[0], n);
        if (!Valid(p, static_cast<int>(n))) Bad("a reference to object " + std::to_string(n));
        const long to = n == p.pages ? pagesTree : p.renumbered[static_cast<std::size_t>(n)];
        out.replace(numberAt[0], numberLength[0], std::to_string(to));
        out.append("R");
        numbers = 0;
        continue;
      }
      if (word == "stream") {
        out.append(s.substr(start));
        return;
      }
    }
    const std::string_view token = s.substr(start, std::min(i, s.size()) - start);
    if (number) {
      numberAt[0] = numberAt[1];
      numberLength[0] = numberLength[1];
      numberAt[1] = out.size();
      numberLength[1] = token.size();
      numbers = std::min(numbers + 1, 2);
    } else {
      numbers = 0;
    }
    out.append(token);
  }
}

class Output {
 public:
  explicit Output(const std::function<void(std::string_view)>& out) : out_(out) {}
  std::string& buffer() { return buffer_; }
  long offset() const { return written_ + static_cast<long>(buffer_.size()); }
  void Flush(bool all = false) {
    if (buffer_.size() < (all ? 1u : 256u << 10)) return;
    out_(buffer_);
    written_ += static_cast<long>(buffer_.size());
    buffer_.clear();
  }

 private:
  const std::function<void(std::string_view)>& out_;
  std::string buffer_;
  long written_ = 0;
};

void CopyWhole(std::FILE* f, const std::function<void(std::string_view)>& out) {
  if (std::fseek(f, 0, SEEK_SET) != 0) Bad("reading it failed");
  std::string chunk(256u << 10, '\0');
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
    if (n > 0) out(std::string_view(chunk.data(), n));
    if (n < chunk.size()) break;
  }
  if (std::ferror(f) != 0) Bad("reading it failed");
}

}  // namespace

void MergePdfParts(const std::vector<PdfPart>& given, std::size_t pageCount,
                   const std::function<void(std::string_view)>& out) {
  std::vector<const PdfPart*> used;
  for (const PdfPart& g : given) {
    if (!g.pages.empty()) used.push_back(&g);
  }
  if (used.size() == 1) {
    CopyWhole(used[0]->file, out);
    return;
  }
  if (used.empty()) Bad("there are no pages");

  // 1 is the page tree, 2 the catalog; the parts' objects follow, numbered in turn.
  constexpr long kPagesTree = 1, kCatalog = 2;
  long next = 3;
  std::vector<Part> parts;
  std::vector<long> kids(pageCount, 0);
  for (const PdfPart* g : used) {
    Part p = Read(g->file);
    ReadPageTree(p);
    if (p.kids.size() != g->pages.size()) Bad("it holds another number of pages");
    p.renumbered.assign(p.offsets.size(), 0);
    const bool first = parts.empty();
    for (std::size_t n = 1; n < p.offsets.size(); ++n) {
      const int object = static_cast<int>(n);
      if (p.offsets[n] < 0 || object == p.root || object == p.pages) continue;
      if (object == p.info && !first) continue;
      p.renumbered[n] = next++;
    }
    for (std::size_t k = 0; k < p.kids.size(); ++k) {
      if (!Valid(p, p.kids[k])) Bad("a page is missing");
      const std::size_t page = g->pages[k];
      if (page >= pageCount || kids[page] != 0) Bad("a page stands twice");
      kids[page] = p.renumbered[static_cast<std::size_t>(p.kids[k])];
    }
    parts.push_back(std::move(p));
  }
  if (std::find(kids.begin(), kids.end(), 0) != kids.end()) Bad("a page is missing");

  Output o(out);
  std::vector<long> offsets(static_cast<std::size_t>(next), -1);
  o.buffer() = parts[0].header;
  for (const Part& p : parts) {
    for (int n : p.inFile) {
      const long to = p.renumbered[static_cast<std::size_t>(n)];
      if (to == 0) continue;
      offsets[static_cast<std::size_t>(to)] = o.offset();
      o.buffer().append(std::to_string(to) + " 0 obj\n");
      Renumber(Body(p, n), p, kPagesTree, o.buffer());
      o.Flush();
    }
  }
  offsets[kPagesTree] = o.offset();
  std::string& b = o.buffer();
  b.append("1 0 obj\n<< /Type /Pages\n   /Kids [");
  for (std::size_t k = 0; k < kids.size(); ++k) {
    b.append(" " + std::to_string(kids[k]) + " 0 R");
    if (k % 64 == 63) o.Flush();
  }
  b.append(" ]\n   /Count " + std::to_string(pageCount) + "\n>>\nendobj\n");
  offsets[kCatalog] = o.offset();
  b.append("2 0 obj\n<< /Type /Catalog\n   /Pages 1 0 R\n>>\nendobj\n");
  const long xref = o.offset();
  b.append("xref\n0 " + std::to_string(next) + "\n0000000000 65535 f \n");
  char entry[32];
  for (std::size_t n = 1; n < offsets.size(); ++n) {
    std::snprintf(entry, sizeof entry, "%010ld 00000 n \n", offsets[n]);
    b.append(entry);
    o.Flush();
  }
  b.append("trailer\n<< /Size " + std::to_string(next) + "\n   /Root 2 0 R\n   /Info " +
           std::to_string(parts[0].renumbered[static_cast<std::size_t>(parts[0].info)]) +
           " 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  o.Flush(true);
}

}  // namespace quillet::render
