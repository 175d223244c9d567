#include "graph.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <new>
#include <utility>

namespace {

// Running out of memory halfway through an edge or a copy would leave a graph that no longer
// matches what was accepted, so the program stops rather than list it.
[[noreturn]] void abortOutOfMemory(const char* tag, int va, int vb) {
  std::cout << tag << " not enough memory for adjacency " << va << ", " << vb << ". Abort."
            << std::endl;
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
    std::cout << "Graph: not enough memory for " << other.p_vertexCount << " vertices. Abort."
              << std::endl;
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

void Graph::addEdge(int va, int vb) {
  if (!isVertex(va) || !isVertex(vb)) {
    std::cout << "AddEdge: edge " << va << ", " << vb << "is out of bounds 0, " << vertexCount() - 1
              << ". Abort." << std::endl;
    return;
  }
  if (va == vb) {
    std::cout << "AddEdge: edge " << va << ", " << vb << "is a self-referencing loop. Abort."
              << std::endl;
    return;
  }
  addAdj(va, vb);
  addAdj(vb, va);
  if (p_edgeCount < INT_MAX) {
    ++p_edgeCount;
  }
}

void Graph::addAdj(int va, int vb) {
  if (!isVertex(va) || !isVertex(vb)) {
    std::cout << "addAdj: adjacency " << va << ", " << vb << "is out of bounds 0, "
              << vertexCount() - 1 << ". Abort." << std::endl;
    return;
  }
  if (va == vb) {
    std::cout << "addAdj: adjacency " << va << ", " << vb << "is a self-referencing loop. Abort."
              << std::endl;
    return;
  }
  // Every entry, the tail included, is compared before anything is appended.
  Node** tail = &adj[va];
  for (const Node* entry = adj[va]; entry != nullptr; entry = entry->next) {
    if (entry->id == vb) {
      std::cout << "addAdj(): duplicate adjacency " << vb << " already exists for " << va
                << ". Ignorning add for " << vb << std::endl;
      return;
    }
    tail = &(*tail)->next;
  }
  *tail = new (std::nothrow) Node(vb);
  if (*tail == nullptr) {
    abortOutOfMemory("addAdj:", va, vb);
  }
}

void Graph::printAdj() const {
  std::cout << "\nAdjacencies: All Vertices and their respective adj lists:" << std::endl;
  for (int v = 0; v < vertexCount(); ++v) {
    std::cout << v << ": ";
    for (const Node* entry = adj[v]; entry != nullptr; entry = entry->next) {
      std::cout << entry->id << ", ";
    }
    std::cout << std::endl;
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
