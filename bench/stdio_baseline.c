/* The straightforward converter: one getc and one fprintf per byte through stdio. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  char name[512];
  if (argc != 2) return 1;
  if (strlen(argv[1]) > 256) return 1;
  FILE* in = fopen(argv[1], "rb");
  if (!in) return 1;
  (void)snprintf(name, sizeof name, "%s.txt", argv[1]);
  FILE* out = fopen(name, "w");
  if (!out) return 1;
  int c;
  /* Unchecked, as the straightforward form has it: only its speed is of interest here. */
  while ((c = getc(in)) != EOF) (void)fprintf(out, "%02x ", c);
  (void)fclose(in);
  (void)fclose(out);
  return 0;
}
