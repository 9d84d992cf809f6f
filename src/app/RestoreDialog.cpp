#include "RestoreDialog.h"

#include "WidgetMaking.h"
#include "calibration/VerificationReport.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace zq455 {

std::string ChooseArchiveEntry(QWidget* parent, const std::function<int(QDialog&)>& show_modal,
                               const QString& folder, const std::vector<TArchiveEntry>& entries) {
    QDialog chooser(parent);
    chooser.setObjectName("Form_Restore_Table");
    chooser.setWindowTitle("Restore table");
    auto* where = Named(new QLabel("Archive: " + folder, &chooser), "Label_Restore_Archive");
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* list = Named(new QTableWidget(int(entries.size()), 5, &chooser), "Table_Restore_Entries");
    list->setHorizontalHeaderLabels({"Date", "Check", "Z field error", "Sent", "Stored in FLASH"});
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->hide();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TArchiveEntry& e = entries[entries.size() - 1 - i]; // newest first
        const QStringList cells = {
            QString::fromStdString(e.created),
            e.verdict.empty() ? "not checked" : QString::fromStdString(e.verdict),
            e.z_field_error_um < 0 ? "-" : QString::fromStdString(FixedText(e.z_field_error_um) + " um"),
            QString::fromStdString(DeliveryText(e)),
            e.stored_at.empty() ? "no" : QString::fromStdString(e.stored_at)};
        for (int c = 0; c < cells.size(); ++c)
            list->setItem(int(i), c, new QTableWidgetItem(cells[c]));
    }
    list->resizeColumnsToContents();
    list->selectRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &chooser);
    buttons->addButton("Send", QDialogButtonBox::AcceptRole)->setObjectName("Button_Restore_Send");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &chooser, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &chooser, &QDialog::reject);
    auto* column = new QVBoxLayout(&chooser);
    column->addWidget(where);
    column->addWidget(list);
    column->addWidget(buttons);
    chooser.resize(std::max(list->horizontalHeader()->length() + 40, where->sizeHint().width() + 30), 320);
    if (show_modal(chooser) != QDialog::Accepted || list->currentRow() < 0)
        return {};
    return entries[entries.size() - 1 - size_t(list->currentRow())].id;
}

} // namespace zq455
