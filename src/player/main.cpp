#include <cstdio>

int main(int argc, char** argv) {
  fprintf(stderr, "tarn-player: not built yet\n");
  return 1;
}
