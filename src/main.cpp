// SPDX-License-Identifier: MIT
#include "console.h"
#include "dialogue.h"

int main() {
  Console console; // its failure handlers record the read that failed in it
  return runDialogue();
}
