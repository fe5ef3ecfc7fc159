"""tools/sweep as a package: running the builds and their checkers (running),
the record and its schema (record), the statistics and comparison (stats),
what is printed and written (report), drawing (plotting), the files as a
sweep goes (checkpoint, each file whole or not at all through atomic), the
signals that stop it (interrupts), going on with its record (resume), and
the command line over them (cli). The bench scripts read results through it
too."""
