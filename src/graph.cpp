// SPDX-License-Identifier: MIT
#include "graph.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>

#include "output_line.h"

namespace {

// The most that one listed ID takes with the two characters after it: "-2147483648, ".
constexpr std::size_t kMostPerListedId = 13;

// Writes id, then separator and a space, at `at`, as the listing shows a vertex ("3: ") or one of
// its entries ("7, "); returns where the text ends. The listing's format lives here alone.
char* renderListed(char* at, int id, char separator) {
  char* const afterId = std::to_chars(at, at + kMostPerListedId, id).ptr;
  afterId[0] = separator;
  afterId[1] = ' ';
  return afterId + 2;
}

// Running out of memory halfway through an edge or a copy would leave a graph that no longer
// matches what was accepted, so the program stops rather than list it.
[[noreturn]] void abortOutOfMemory(std::string_view tag, int va, int vb) {
  OutputLine line;
  line << tag << "not enough memory for adjacency " << va << ", " << vb << ". Abort.";
  line.end();
  std::exit(EXIT_FAILURE);
}

// Returns a zeroed array of count pointers, or null when it cannot be allocated. calloc leaves
// the zeroing to the kernel, page by page as the array is first touched.
template <typename Pointer> Pointer* allocatePointers(int count) {
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the elements are pointers, so this is their size
  return static_cast<Pointer*>(std::calloc(static_cast<std::size_t>(count), sizeof(Pointer)));
}

bool isVertexOf(const Graph& g, int v) { return v >= 0 && v < g.vertexCount(); }

// Writes the refusal line when the pair is out of range or a self-loop (range first); returns
// whether it did. The tag heads the line: it names the operation reporting it, and carries its own
// trailing space.
bool refusePair(const Graph& g, std::string_view tag, int va, int vb) {
  const bool outOfRange = !isVertexOf(g, va) || !isVertexOf(g, vb);
  if (!outOfRange && va != vb) {
    return false;
  }
  OutputLine line;
  line << tag << va << ", " << vb;
  if (outOfRange) {
    line << "is out of bounds 0, " << g.vertexCount() - 1 << ". Abort.";
  } else {
    line << "is a self-referencing loop. Abort.";
  }
  line.end();
  return true;
}

} // namespace

Node::Node(int _id) noexcept : id(_id), next(nullptr) {}

// A vertex's listing line, in one block from malloc: this header, made in the block's first
// bytes, then `size` bytes of text and its line end, in the `capacity` bytes that follow it. The
// lines also chain the vertices that have entries, so that the destructor visits those alone.
struct Graph::KeptLine {
  std::size_t size;
  std::size_t capacity;
  int olderWithEntries; // the vertex whose line was made just before this one, or -1

  // The block's bytes after the header: storage of chars from malloc, as the header's is.
  char* text() { return reinterpret_cast<char*>(this) + sizeof(KeptLine); }
  const char* text() const { return reinterpret_cast<const char*>(this) + sizeof(KeptLine); }
};

Graph::Graph(int N)
    : adj(nullptr), lines(nullptr), newestWithEntries(-1), askedFor(N), p_edgeCount(0),
      p_vertexCount(0) {
  if (N <= 0) {
    return;
  }
  adj = allocatePointers<Node*>(N);
  lines = adj == nullptr ? nullptr : allocatePointers<KeptLine*>(N);
  if (lines == nullptr) {
    std::free(static_cast<void*>(adj));
    adj = nullptr;
    return;
  }
  p_vertexCount = N;
}

Graph::Graph(int N, int pairCount, const int* pairs) noexcept : Graph(N) {
  if (pairs == nullptr) {
    return;
  }
  for (std::ptrdiff_t i = 0; i < pairCount; ++i) {
    addEdge(pairs[2 * i], pairs[2 * i + 1]);
  }
}

Graph::Graph(const Graph& other) : Graph(other.p_vertexCount) {
  if (reportRefusal()) {
    std::exit(EXIT_FAILURE);
  }
  p_edgeCount = other.p_edgeCount;
  // Entry by entry, as addAdj appends them, so that the kept lines are derived the same way.
  for (int v = 0; v < p_vertexCount; ++v) {
    Node** tail = &adj[v];
    for (const Node* from = other.adj[v]; from != nullptr; from = from->next) {
      if (!appendEntry(tail, v, from->id)) {
        abortOutOfMemory("Graph: ", v, from->id);
      }
      tail = &(*tail)->next;
    }
  }
}

Graph& Graph::operator=(const Graph& other) {
  if (this != &other) {
    Graph copy(other);
    std::swap(adj, copy.adj);
    std::swap(lines, copy.lines);
    std::swap(newestWithEntries, copy.newestWithEntries);
    std::swap(askedFor, copy.askedFor);
    std::swap(p_edgeCount, copy.p_edgeCount);
    std::swap(p_vertexCount, copy.p_vertexCount);
  }
  return *this;
}

Graph::~Graph() {
  // The vertices with entries alone: a huge graph that few edges touched goes as fast as it came,
  // without reading the untouched pages of its arrays.
  for (int v = newestWithEntries; v >= 0;) {
    Node* entry = adj[v];
    while (entry != nullptr) {
      Node* following = entry->next;
      // delete tests its pointer for null itself, and entry never is.
      delete entry; // GCOVR_EXCL_BR_LINE
      entry = following;
    }
    KeptLine* const line = lines[v];
    v = line->olderWithEntries;
    line->~KeptLine();
    std::free(line);
  }
  std::free(static_cast<void*>(lines));
  std::free(static_cast<void*>(adj));
}

void Graph::addEdge(int va, int vb) {
  if (refusePair(*this, "AddEdge: edge ", va, vb)) {
    return;
  }
  addAdj(va, vb);
  addAdj(vb, va);
  // Saturating takes 2^31 accepted pairs, which no test can make within its deadline.
  if (p_edgeCount < INT_MAX) { // GCOVR_EXCL_BR_LINE
    ++p_edgeCount;
  }
}

void Graph::addAdj(int va, int vb) {
  if (refusePair(*this, "addAdj: adjacency ", va, vb)) {
    return;
  }
  // Every entry, the tail included, is compared before anything is appended.
  Node** tail = &adj[va];
  for (; *tail != nullptr; tail = &(*tail)->next) {
    if ((*tail)->id == vb) {
      OutputLine line;
      line << "addAdj(): duplicate adjacency " << vb << " already exists for " << va
           << ". Ignorning add for " << vb;
      line.end();
      return;
    }
  }
  if (!appendEntry(tail, va, vb)) {
    abortOutOfMemory("addAdj: ", va, vb);
  }
}

bool Graph::appendEntry(Node** tail, int va, int vb) {
  // The new-expression's own branches, as g++ 14 lays them out unoptimised, are its test for null,
  // which the next line makes again, and a cleanup for a constructor that throws, which Node's
  // cannot.
  Node* const entry = new (std::nothrow) Node(vb); // GCOVR_EXCL_BR_LINE
  if (entry == nullptr) {
    return false;
  }
  KeptLine* line = lines[va];
  const bool firstEntry = line == nullptr;
  const std::size_t size = firstEntry ? 0 : line->size;
  // What this entry can add, a new line's head with it, and the line end that follows the text.
  const std::size_t most = (firstEntry ? 2 : 1) * kMostPerListedId + 1;
  if (firstEntry || line->capacity < size + most) {
    // A first line gets what one entry can need, a full one twice its room: most lines stay
    // short, and a long one is copied O(log length) times.
    const std::size_t capacity = firstEntry ? most : std::max(2 * line->capacity, size + most);
    const int older = firstEntry ? newestWithEntries : line->olderWithEntries;
    void* const grown = std::realloc(line, sizeof(KeptLine) + capacity);
    if (grown == nullptr) {
      // delete tests its pointer for null itself, and entry never is.
      delete entry; // GCOVR_EXCL_BR_LINE
      return false;
    }
    // realloc moved the header's bytes, not an object: one is made there anew, with the text
    // after it as realloc left it. The placement new's own branch, as g++ 14 lays it out
    // unoptimised, tests grown for null, which the line before has done.
    line = new (grown) KeptLine{size, capacity, older}; // GCOVR_EXCL_BR_LINE
    if (firstEntry) {
      line->size = static_cast<std::size_t>(renderListed(line->text(), va, ':') - line->text());
      newestWithEntries = va;
    }
    lines[va] = line;
  }
  char* const end = renderListed(line->text() + line->size, vb, ',');
  *end = '\n';
  line->size = static_cast<std::size_t>(end - line->text());
  *tail = entry;
  return true;
}

void Graph::printAdj() const {
  OutputLine line;
  line << "\nAdjacencies: All Vertices and their respective adj lists:";
  line.end();
  for (int v = 0; v < vertexCount(); ++v) {
    if (const KeptLine* kept = lines[v]) {
      line.putWholeLine(kept->text(), kept->size + 1);
    } else {
      char empty[kMostPerListedId + 1];
      char* const end = renderListed(empty, v, ':');
      *end = '\n';
      line.putWholeLine(empty, static_cast<std::size_t>(end + 1 - empty));
    }
  }
}

int Graph::vertexCount() const { return p_vertexCount; }

int Graph::edgeCount() const { return p_edgeCount; }

const Node* Graph::getAdjVertices(int v) const { return isVertexOf(*this, v) ? adj[v] : nullptr; }

bool Graph::reportRefusal() const {
  if (p_vertexCount == askedFor) {
    return false;
  }
  OutputLine line;
  if (askedFor < 0) {
    line << "Graph: vertex count " << askedFor << " is negative. Abort.";
  } else {
    line << "Graph: not enough memory for " << askedFor << " vertices. Abort.";
  }
  line.end();
  return true;
}

int Graph::degree(int v) const {
  int length = 0;
  for (const Node* entry = getAdjVertices(v); entry != nullptr; entry = entry->next) {
    ++length;
  }
  return length;
}
