/* interleave ROUNDS PROGRAM [ARG...] [, PROGRAM [ARG...]]...: starts each program once a round, in
 * a fresh random order each round, for ROUNDS rounds after 50 unmeasured ones, and prints each
 * one's median time from its start (posix_spawn) to its end (waitpid), in microseconds, and its
 * ratio to the first program's. Standard output goes to /dev/null. For differences of a few
 * microseconds between starts, which hyperfine's runs of one command after another blur: the
 * machine drifts between them as much, and here every round sees the same machine for all. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { kMaxPrograms = 64, kWarmup = 50 };

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

static double microseconds(const struct timespec* from, const struct timespec* to) {
  return (double)(to->tv_sec - from->tv_sec) * 1e6 + (double)(to->tv_nsec - from->tv_nsec) / 1e3;
}

int main(int argc, char** argv) {
  const long rounds = argc > 2 ? strtol(argv[1], NULL, 10) : 0;
  if (rounds <= 0) {
    (void)fputs("usage: interleave ROUNDS PROGRAM [ARG...] [, PROGRAM [ARG...]]...\n", stderr);
    return 2;
  }
  char** programs[kMaxPrograms];
  int count = 0;
  programs[count++] = &argv[2];
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], ",") != 0) continue;
    if (count == kMaxPrograms || i + 1 == argc) {
      (void)fputs("interleave: too many programs, or a comma last\n", stderr);
      return 2;
    }
    argv[i] = NULL;
    programs[count++] = &argv[i + 1];
  }
  double* times = malloc(sizeof(double) * (size_t)rounds * (size_t)count);
  if (times == NULL) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  int order[kMaxPrograms];
  for (int i = 0; i < count; ++i) order[i] = i;
  srand((unsigned)time(NULL));
  for (long round = -kWarmup; round < rounds; ++round) {
    for (int i = count - 1; i > 0; --i) {
      const int j = rand() % (i + 1);
      const int swapped = order[i];
      order[i] = order[j];
      order[j] = swapped;
    }
    for (int k = 0; k < count; ++k) {
      const int p = order[k];
      struct timespec start;
      struct timespec end;
      pid_t pid = 0;
      int status = 0;
      clock_gettime(CLOCK_MONOTONIC, &start);
      if (posix_spawn(&pid, programs[p][0], &actions, NULL, programs[p], environ) != 0 ||
          waitpid(pid, &status, 0) != pid) {
        (void)fprintf(stderr, "interleave: could not run %s\n", programs[p][0]);
        return 1;
      }
      clock_gettime(CLOCK_MONOTONIC, &end);
      if (round >= 0) times[p * rounds + round] = microseconds(&start, &end);
    }
  }
  double first = 0;
  for (int p = 0; p < count; ++p) {
    double* mine = times + p * rounds;
    qsort(mine, (size_t)rounds, sizeof *mine, by_value);
    const double median = mine[rounds / 2];
    if (p == 0) first = median;
    printf("%8.1f us  %.3f ", median, median / first);
    for (char** word = programs[p]; *word != NULL; ++word) printf(" %s", *word);
    putchar('\n');
  }
  free(times);
  return 0;
}
