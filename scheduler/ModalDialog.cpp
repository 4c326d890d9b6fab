/*
 * By default, each dialog runs its own modal loop.
 */
#include "scheduler/ModalDialog.h"

#include <QDialog>

namespace scheduler {

std::function<int(QDialog* ADialog)> ExecModal = [](QDialog* ADialog) { return ADialog->exec(); };

} // namespace scheduler
