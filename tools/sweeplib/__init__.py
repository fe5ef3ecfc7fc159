"""tools/sweep as a package: running the builds (running), the record and its
schema (record), the statistics and comparison (stats), drawing (plotting),
and the command line over them (cli)."""
