#pragma once
// Find: a small window of its own beside the main window, never modal. The operator types a
// text; the list shows every line of the log that holds it, with its number and the time it
// arrived, and grows as lines arrive while the window is open. Choosing a line there shows
// and selects it in the log view; F3 and Shift+F3 (here and in the log view) step to the
// next and previous line found from the view's selection; Esc hides the window. The search
// runs beside the window (log_search.h).

#include "log_search.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <cstddef>
#include <vector>

class LogView;
class QCheckBox;
class QLineEdit;
class QTreeView;

// The lines found, as the list shows them.
class FoundLines : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FoundLines(const LogText& log, QObject* parent = nullptr);
    void reset();
    void append(const std::vector<std::size_t>& lines);
    const std::vector<std::size_t>& lines() const { return lines_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const LogText& log_;
    std::vector<std::size_t> lines_;
};

class FindWindow : public QWidget {
    Q_OBJECT
public:
    // A window of the main window's (parent), searching the view's log.
    FindWindow(LogView* view, QWidget* parent);

    // Shows the window beside the main window, the text ready to be typed over.
    void open();
    // Step to the next (previous) line found; with no text yet, open the window instead.
    void next();
    void previous();
    // The view's log grew; it was emptied or cut back.
    void linesAdded();
    void linesRemoved();

    QLineEdit* text() const { return text_; }
    QCheckBox* matchCase() const { return matchCase_; }
    QTreeView* list() const { return list_; }
    const FoundLines& found() const { return found_; }
    // Part of the log is still being searched.
    bool searching() const { return search_.busy(); }

private:
    void searchAgain();
    void takeFound();
    void step(bool forward);
    void choose(const QModelIndex& index);
    void placeBesideOwner();

    LogView* view_;
    QLineEdit* text_;
    QCheckBox* matchCase_;
    QTreeView* list_;
    FoundLines found_;
    bool placed_ = false;
    // Last, so that it goes first: its thread wakes this window.
    LogSearch search_;
};
