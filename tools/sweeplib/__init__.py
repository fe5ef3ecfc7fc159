"""tools/sweep as a package: running the builds and their checkers (running),
the record and its schema (record), the statistics and comparison (stats),
what is printed and written (report), drawing (plotting), and the command
line over them (cli). The bench scripts read results through it too."""
