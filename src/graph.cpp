#include "graph.h"

#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string_view>
#include <utility>

namespace {

// Builds one line of output and hands it to std::cout's stream buffer in one sputn, followed by
// a flush. The bytes and flush points are those of writing each piece with <<, but a listing
// line costs one call into the stream however many numbers it holds. A failed write or flush is
// recorded in std::cout's state, where the dialogue checks for it.
class OutputLine {
public:
  OutputLine() = default;
  OutputLine(const OutputLine&) = delete;
  OutputLine& operator=(const OutputLine&) = delete;

  OutputLine& operator<<(std::string_view text) {
    if (text.size() > sizeof buffer_ - used_) {
      spill();
      if (text.size() > sizeof buffer_) {
        put(text.data(), text.size());
        return *this;
      }
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
    return *this;
  }

  OutputLine& operator<<(int number) {
    if (sizeof buffer_ - used_ < kIntDigits) {
      spill();
    }
    used_ = static_cast<std::size_t>(
        std::to_chars(buffer_ + used_, buffer_ + sizeof buffer_, number).ptr - buffer_);
    return *this;
  }

  // Ends the line: a newline, then a flush. The builder is then empty and can take the next.
  void end() {
    *this << "\n";
    spill();
    if (std::cout.rdbuf()->pubsync() != 0) {
      std::cout.setstate(std::ios::badbit);
    }
  }

private:
  static constexpr std::size_t kIntDigits = 11; // "-2147483648"

  void spill() {
    put(buffer_, used_);
    used_ = 0;
  }

  static void put(const char* data, std::size_t size) {
    const auto count = static_cast<std::streamsize>(size);
    if (std::cout.rdbuf()->sputn(data, count) != count) {
      std::cout.setstate(std::ios::badbit);
    }
  }

  char buffer_[1024];
  std::size_t used_ = 0;
};

// Running out of memory halfway through an edge or a copy would leave a graph that no longer
// matches what was accepted, so the program stops rather than list it.
[[noreturn]] void abortOutOfMemory(std::string_view tag, int va, int vb) {
  OutputLine line;
  line << tag << " not enough memory for adjacency " << va << ", " << vb << ". Abort.";
  line.end();
  std::exit(EXIT_FAILURE);
}

// Returns a null-initialised array of count list heads, or null when it cannot be allocated.
Node** allocateHeads(int count) {
  return new (std::nothrow) Node*[static_cast<std::size_t>(count)]();
}

} // namespace

Node::Node(int _id) : id(_id), next(nullptr) {}

Graph::Graph(int N) : adj(nullptr), p_edgeCount(0), p_vertexCount(0) {
  if (N <= 0) {
    return;
  }
  adj = allocateHeads(N);
  if (adj != nullptr) {
    p_vertexCount = N;
  }
}

Graph::Graph(int N, int pairCount, const int* pairs) : Graph(N) {
  if (pairs == nullptr) {
    return;
  }
  for (std::ptrdiff_t i = 0; i < pairCount; ++i) {
    addEdge(pairs[2 * i], pairs[2 * i + 1]);
  }
}

Graph::Graph(const Graph& other) : adj(nullptr), p_edgeCount(other.p_edgeCount), p_vertexCount(0) {
  if (other.p_vertexCount == 0) {
    return;
  }
  adj = allocateHeads(other.p_vertexCount);
  if (adj == nullptr) {
    OutputLine line;
    line << "Graph: not enough memory for " << other.p_vertexCount << " vertices. Abort.";
    line.end();
    std::exit(EXIT_FAILURE);
  }
  p_vertexCount = other.p_vertexCount;
  for (int v = 0; v < p_vertexCount; ++v) {
    Node** tail = &adj[v];
    for (const Node* from = other.adj[v]; from != nullptr; from = from->next) {
      *tail = new (std::nothrow) Node(from->id);
      if (*tail == nullptr) {
        abortOutOfMemory("Graph:", v, from->id);
      }
      tail = &(*tail)->next;
    }
  }
}

Graph& Graph::operator=(const Graph& other) {
  if (this != &other) {
    Graph copy(other);
    std::swap(adj, copy.adj);
    std::swap(p_edgeCount, copy.p_edgeCount);
    std::swap(p_vertexCount, copy.p_vertexCount);
  }
  return *this;
}

Graph::~Graph() {
  for (int v = 0; v < p_vertexCount; ++v) {
    Node* entry = adj[v];
    while (entry != nullptr) {
      Node* following = entry->next;
      delete entry;
      entry = following;
    }
  }
  delete[] adj;
}

bool Graph::isVertex(int v) const { return v >= 0 && v < vertexCount(); }

bool Graph::refusePair(std::string_view tag, int va, int vb) const {
  const bool outOfRange = !isVertex(va) || !isVertex(vb);
  if (!outOfRange && va != vb) {
    return false;
  }
  OutputLine line;
  line << tag << va << ", " << vb;
  if (outOfRange) {
    line << "is out of bounds 0, " << vertexCount() - 1 << ". Abort.";
  } else {
    line << "is a self-referencing loop. Abort.";
  }
  line.end();
  return true;
}

void Graph::addEdge(int va, int vb) {
  if (refusePair("AddEdge: edge ", va, vb)) {
    return;
  }
  addAdj(va, vb);
  addAdj(vb, va);
  if (p_edgeCount < INT_MAX) {
    ++p_edgeCount;
  }
}

void Graph::addAdj(int va, int vb) {
  if (refusePair("addAdj: adjacency ", va, vb)) {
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
  *tail = new (std::nothrow) Node(vb);
  if (*tail == nullptr) {
    abortOutOfMemory("addAdj:", va, vb);
  }
}

void Graph::printAdj() const {
  OutputLine line;
  line << "\nAdjacencies: All Vertices and their respective adj lists:";
  line.end();
  for (int v = 0; v < vertexCount(); ++v) {
    line << v << ": ";
    for (const Node* entry = adj[v]; entry != nullptr; entry = entry->next) {
      line << entry->id << ", ";
    }
    line.end();
  }
}

int Graph::vertexCount() const { return p_vertexCount; }

int Graph::edgeCount() const { return p_edgeCount; }

const Node* Graph::getAdjVertices(int v) const { return isVertex(v) ? adj[v] : nullptr; }

int Graph::degree(int v) const {
  int length = 0;
  for (const Node* entry = getAdjVertices(v); entry != nullptr; entry = entry->next) {
    ++length;
  }
  return length;
}
