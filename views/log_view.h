#pragma once
// The read-only log view. It paints only the lines in sight, straight from the LogText,
// so its cost per appended line does not depend on how long the log already is, and of
// those only the columns in sight, so a line of any length costs what a short one does. Lines
// never wrap; the view scrolls both ways, follows the end after every append (dropping any
// selection, as the text control it stands for does), and lets the operator select and
// copy. Typed characters are not inserted: they are handed out through KeyPress.

#include "line_columns.h"
#include "log_text.h"
#include "repaint_pacer.h"

#include <QAbstractScrollArea>

#include <string_view>

class QPainter;

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    void addLine(std::string_view line);
    // Whole lines, each ending in CR LF (see LogText::addLines).
    void addLines(std::string_view lines);
    void clear();
    const LogText& Lines() const { return text_; }
    LogText::Mark mark() const { return text_.mark(); }
    void rollback(const LogText::Mark& to);

    void selectAll();
    QString selectedText() const;
    void copy() const;

signals:
    // One character produced by the keyboard while the view has the focus.
    void KeyPress(char& key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Position {
        std::size_t line = 0, byte = 0;
        auto operator<=>(const Position&) const = default;
    };
    // The lines and columns in sight: lines [firstLine, endLine), columns from firstColumn.
    struct Sight {
        std::size_t firstLine, endLine, firstColumn, columns;
    };
    Sight inSight() const;
    int xOfColumn(std::size_t column) const;
    void paintSelection(QPainter& painter, const Sight& sight, std::size_t i,
                        const LineColumns& line, int y) const;
    void paintText(QPainter& painter, const Sight& sight, const LineColumns& line, int y) const;
    Position positionAt(QPoint point) const;
    int lineHeight() const;
    int charWidth() const;
    int visibleRows() const;
    void changed();
    void followEnd();
    void updateScrollRanges();

    LogText text_;
    Position anchor_, cursor_;
    bool selecting_ = false;
    std::size_t widestDrawn_ = 0;
    RepaintPacer follow_;
};
