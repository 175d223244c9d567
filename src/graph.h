#ifndef QUORVANE_GRAPH_H
#define QUORVANE_GRAPH_H

// One entry of a vertex's adjacency list.
class Node {
public:
  explicit Node(int _id);

  int id;
  Node* next;
};

// An undirected simple graph over a fixed number of vertices, numbered from 0. Each vertex keeps
// its neighbours in a singly linked list, in the order the edges were added.
//
// A refused request leaves every list unchanged and is reported on standard output: one line for
// a pair out of range or a self-loop, and one line for each direction that already exists. A
// duplicate pair through addEdge therefore gives two lines, and still counts in edgeCount().
//
// When memory for a list entry runs out, addEdge, addAdj and copying write one line and end the
// process with status 1, rather than keep a graph that no longer matches what was accepted.
class Graph {
public:
  // Builds N vertices with empty lists. A negative N, or an array that cannot be allocated, leaves
  // the graph with 0 vertices; callers tell that apart by comparing vertexCount() with N.
  explicit Graph(int N);
  // Builds N vertices, then adds the pairCount pairs stored in pairs[0..2*pairCount) via addEdge.
  Graph(int N, int pairCount, const int* pairs);
  // Copies are deep: no list entry is ever shared between two graphs. A copy that cannot get its
  // memory ends the process, as described above.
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
  Node** adj;
  int p_edgeCount;
  int p_vertexCount;
};

// Writes the line that refuses a graph of vertexCount vertices: one for a negative count, another
// for a count whose array of list heads could not be allocated.
void reportUnusableVertexCount(int vertexCount);

#endif
