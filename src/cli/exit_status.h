#pragma once

enum ExitStatus { ExitSuccess = 0, ExitUsage = 1, ExitError = 2 };
