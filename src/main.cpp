// SPDX-License-Identifier: MIT
#include "console.h"
#include "dialogue.h"

int main() {
  const Console console;
  return runDialogue();
}
