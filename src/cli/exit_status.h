#pragma once

// The exit statuses of the programs. manifest-dump: 0, 1 without a manifest path, 2 on any
// error. manifest-verify and manifest-diff, as diff does: 0 when all is as expected, 1 when
// they found problems or differences, 2 on trouble (bad usage, a refused manifest).
enum ExitStatus { ExitSuccess = 0, ExitUsage = 1, ExitFound = 1, ExitError = 2 };
