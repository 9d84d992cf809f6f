#pragma once
// "Restore table...": the archive's entries of the connected sensor, newest first, with their
// check, field error, delivery and store, and the archive's place above them (its database). The chosen
// entry's id, or "" when the engineer cancelled.

#include "calibration/TableArchive.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace zq455 {

std::string ChooseArchiveEntry(QWidget* parent, const std::function<int(QDialog&)>& show_modal,
                               const QString& folder, const std::vector<TArchiveEntry>& entries);

} // namespace zq455
