/*
 * Closes standard output first, so a failed flush can preempt `status`.
 */
#include "cli/deliver_output.h"

#include "cli/exit_status.h"
#include "platform/process.h"

int DeliverOutput(int status) {
  if (!CloseStandardOutput()) EndForGoneReader(ExitError);
  return status;
}
