#ifndef QUORVANE_GRAPH_H
#define QUORVANE_GRAPH_H

#include <string_view>

// One entry of a vertex's adjacency list.
class Node {
public:
  explicit Node(int _id);

  int id;
  Node* next;
};

// An undirected simple graph over a fixed number of vertices, numbered from 0. Each vertex keeps
// its neighbours in a singly linked list, in the order the edges were added. Refused requests are
// reported as one line on standard output and leave the graph unchanged.
class Graph {
public:
  // Builds N vertices with empty lists. A negative N, or an array that cannot be allocated, leaves
  // the graph with 0 vertices; callers tell that apart by comparing vertexCount() with N.
  explicit Graph(int N);
  // Builds N vertices, then adds the pairCount pairs stored in pairs[0..2*pairCount) via addEdge.
  Graph(int N, int pairCount, const int* pairs);
  // Copies are deep: no list entry is ever shared between two graphs.
  Graph(const Graph& other);
  Graph& operator=(const Graph& other);
  ~Graph();

  // Adds the undirected edge {va, vb}, or writes one diagnostic line when either ID is out of
  // range or the pair is a self-loop.
  void addEdge(int va, int vb);
  // Appends vb to the list of va, or writes one diagnostic line when the pair is out of range, a
  // self-loop or already present.
  void addAdj(int va, int vb);
  // Writes the heading and one line per vertex listing its neighbours in insertion order.
  void printAdj() const;

  int vertexCount() const;
  // Number of pairs addEdge accepted, duplicates included; saturates instead of overflowing.
  int edgeCount() const;
  // Head of v's list, or null when the list is empty or v is not a vertex.
  const Node* getAdjVertices(int v) const;
  // Length of v's list, or 0 when v is not a vertex.
  int degree(int v) const;

private:
  bool isVertex(int v) const;
  // Writes the refusal line, headed by tag, when the pair is out of range or a self-loop (range
  // first); returns whether it did.
  bool refusePair(std::string_view tag, int va, int vb) const;

  Node** adj;
  int p_edgeCount;
  int p_vertexCount;
};

#endif
