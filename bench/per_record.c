/* SPDX-License-Identifier: MIT */
/* The conversion taken literally, as a small C program would write it: stdio,
   and per record a seek, a 2048-byte read and a 2048-byte write.
     per_record SOURCE DESTINATION */
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  FILE* in = fopen(argv[1], "rb");
  FILE* out = fopen(argv[2], "wb");
  if (in == NULL || out == NULL) return 1;
  fseek(in, 0, SEEK_END);
  const long records = ftell(in) / 2056;
  fseek(in, 0, SEEK_SET);
  char sector[2048];
  for (long k = 0; k < records; ++k) {
    fseek(in, 8, SEEK_CUR);
    if (fread(sector, sizeof sector, 1, in) != 1) return 1;
    if (fwrite(sector, sizeof sector, 1, out) != 1) return 1;
  }
  fclose(in);
  return fclose(out) == 0 ? 0 : 1;
}
