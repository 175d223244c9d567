#include "graph.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>

#include "output_line.h"

// Each diagnostic starts with a tag that names the operation reporting it; the tag carries its
// own trailing space.

namespace {

// Running out of memory halfway through an edge or a copy would leave a graph that no longer
// matches what was accepted, so the program stops rather than list it.
[[noreturn]] void abortOutOfMemory(std::string_view tag, int va, int vb) {
  OutputLine line;
  line << tag << "not enough memory for adjacency " << va << ", " << vb << ". Abort.";
  line.end();
  std::exit(EXIT_FAILURE);
}

// Returns a null-initialised array of count list heads, or null when it cannot be allocated.
Node** allocateHeads(int count) {
  return new (std::nothrow) Node*[static_cast<std::size_t>(count)]();
}

bool isVertexOf(const Graph& g, int v) { return v >= 0 && v < g.vertexCount(); }

// Writes the refusal line, headed by tag, when the pair is out of range or a self-loop (range
// first); returns whether it did.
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

void reportUnusableVertexCount(int vertexCount) {
  OutputLine line;
  if (vertexCount < 0) {
    line << "Graph: vertex count " << vertexCount << " is negative. Abort.";
  } else {
    line << "Graph: not enough memory for " << vertexCount << " vertices. Abort.";
  }
  line.end();
}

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
    reportUnusableVertexCount(other.p_vertexCount);
    std::exit(EXIT_FAILURE);
  }
  p_vertexCount = other.p_vertexCount;
  for (int v = 0; v < p_vertexCount; ++v) {
    Node** tail = &adj[v];
    for (const Node* from = other.adj[v]; from != nullptr; from = from->next) {
      *tail = new (std::nothrow) Node(from->id);
      if (*tail == nullptr) {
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

void Graph::addEdge(int va, int vb) {
  if (refusePair(*this, "AddEdge: edge ", va, vb)) {
    return;
  }
  addAdj(va, vb);
  addAdj(vb, va);
  if (p_edgeCount < INT_MAX) {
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
  *tail = new (std::nothrow) Node(vb);
  if (*tail == nullptr) {
    abortOutOfMemory("addAdj: ", va, vb);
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

const Node* Graph::getAdjVertices(int v) const { return isVertexOf(*this, v) ? adj[v] : nullptr; }

int Graph::degree(int v) const {
  int length = 0;
  for (const Node* entry = getAdjVertices(v); entry != nullptr; entry = entry->next) {
    ++length;
  }
  return length;
}
