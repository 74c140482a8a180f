#pragma once
// The read-only log view. It paints only the lines in sight, straight from the LogText,
// so its cost per appended line does not depend on how long the log already is, and of
// those only the columns in sight, so a line of any length costs what a short one does. Lines
// never wrap; the view scrolls both ways, follows the end after every append (dropping any
// selection, as the text control it stands for does) unless the operator holds it, and lets
// the operator select and copy. Typed characters are not inserted: they are handed out
// through keyPress. The right button opens the view's menu (log_view_menu.cpp); its items
// make no character and send nothing themselves, nor do F3 and Shift+F3, which step through
// what Find found, nor Ctrl+Insert, Ctrl+Shift+Insert and Shift+Insert, which copy, copy
// with times and paste to the device.
//
// With colours on (log_view_colours.cpp) the lines are drawn as a terminal shows them
// (terminal_text.h): their escape sequences take no column and are not shown, and their SGR
// sequences colour what follows; the log keeps every byte, and selecting and copying work on
// its bytes as without the colours.
//
// The lines' times (log_view_times.cpp) show on demand in a margin of their own beside the
// text, painted like the text for the lines in sight alone.

#include "line_columns.h"
#include "log_copy.h"
#include "log_text.h"
#include "repaint_pacer.h"

#include <QAbstractScrollArea>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

class QAction;
class QMenu;

class QPainter;

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    // A line of the window's own, at the time it is added.
    void addLine(std::string_view line);
    // A received line, at the time it came (LogText::addLine); the ByteBuffer's bytes are
    // taken, leaving it empty (see LogText::addLine(ByteBuffer&)).
    void addLine(std::string_view line, std::int64_t time);
    void addLine(ByteBuffer& line, std::int64_t time);
    // A line that the count-line steps find; otherwise an ordinary line of the window's own.
    void addCountLine(std::string_view line);
    // Whole lines, each ending in CR LF (see LogText::addLines): received ones that came at
    // `time`, or the window's own at the time they are added.
    void addLines(std::string_view lines, std::int64_t time);
    void addLines(std::string_view lines) { addLines(lines, currentLineTime()); }
    void clear();
    const LogText& Lines() const { return text_; }
    // How many bytes of the log's full chunks stay in memory (LogText::setResidentBudget).
    void setResidentBudget(std::size_t bytes) { text_.setResidentBudget(bytes); }
    LogText::Mark mark() const { return text_.mark(); }
    // Waits for the log's chunks on their way to its temporary file (LogText::settle).
    void settle() { text_.settle(); }
    void rollback(const LogText::Mark& to);

    void selectAll();
    QString selectedText() const;
    // Put the selection on the clipboard once it is built, beside the window (log_copy.h);
    // with times, the lines the selection touches, whole, each led by its time.
    void copy();
    void copyWithTimes();
    // Shows each line's time to the left of the text, "hh:mm:ss.mmm", the date in front on
    // the first line of each day. The text keeps its place within its own area: selecting,
    // clicking and scrolling work on it as they do without the times.
    void showTimes(bool on);
    bool timesShown() const;
    // Draws the lines with their colours, as a terminal does, or with their every byte.
    void showColours(bool on);
    bool coloursShown() const { return colours_; }
    // Where the times of the lines appended from now on, and of the port's marks, come from
    // (LogText::setClock).
    void setClock(std::function<std::int64_t()> clock) {
        clock_ = clock;
        text_.setClock(std::move(clock));
    }
    // Marks in the times' margin the place the log has reached, between its last line and the
    // next, as where the port was lost or opened again: `what` and the time make its tool tip.
    // The log's text has nothing of it; Clear takes it with the lines.
    enum class PortEvent { Lost, Opened };
    void markPort(PortEvent event, std::string_view what);
    // On (at first), each append shows the end and drops the selection. Off, appended lines
    // only grow the scroll ranges: the view and the selection stay. Turning it on shows the
    // end. The menu's "Follow new lines" and Scroll Lock toggle it.
    void followNewLines(bool on);
    bool followsNewLines() const;
    // Off at first. On, the keys that type nothing send what a VT220/xterm terminal sends
    // for them (terminalBytes); F3, F4 and Tab then go to the device too, not to the view.
    void useTerminalKeys(bool on);
    bool terminalKeys() const;
    // Selects the whole line and scrolls it into sight, 0 <= line < Lines().lineCount().
    void showLine(std::size_t line);
    // Shows the nearest count line after (before) the selection, or from the lines in view
    // when the operator has placed nothing since the last append; nothing when there is none.
    void nextCountLine();
    void previousCountLine();
    // Shows the nearest of `lines` (ascending) after (before) the selection, as the count-line
    // steps do; the line shown, or none when there is none that way.
    std::optional<std::size_t> stepTo(const std::vector<std::size_t>& lines, bool forward);
    // Whether the menu's items that act on the port are offered (see contextPopup).
    void enablePortItems(bool on) { portItems_ = on; }
    // The menu's logging items: while a file name is given, one item stops logging into it;
    // with none, the two items start it.
    void showLogging(const QString& fileName);

signals:
    // One character produced by the keyboard while the view has the focus.
    void keyPress(char& key);
    // The menu is about to open: the owner tells whether the port items are offered.
    void contextPopup();
    void pasteToDevice();
    void sendBreak();
    // The menu's Find..., and the steps to the next and previous line found (F3, Shift+F3).
    void find();
    void findNext();
    void findPrevious();
    // Lines were appended; lines were taken out (Clear, or lines taken back).
    void linesAdded();
    void linesRemoved();
    // Lines are about to be taken out: those before `kept` joined the log for good (all of
    // them at Clear), those after it are taken back as if never added.
    void removingLines(const LogText::Mark& kept);
    // The menu's Log to file... and Log to file with times..., and Stop logging.
    void logToFile(bool withTimes);
    void stopLogging();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;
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
    class Margin;

    // One stretch of a line drawn in one style, as a terminal shows it.
    struct Run {
        std::size_t column, end;
        TerminalStyle style;
        QString text;
    };

    Sight inSight() const;
    LineColumns columnsOf(std::size_t line) const;
    std::vector<Run> runsInSight(const Sight& sight, const LineColumns& line) const;
    void paintBackgrounds(QPainter& painter, const std::vector<Run>& runs, int y) const;
    void paintRuns(QPainter& painter, const std::vector<Run>& runs, int y) const;
    int xOfColumn(std::size_t column) const;
    void paintSelection(QPainter& painter, const Sight& sight, std::size_t i,
                        const LineColumns& line, int y) const;
    void paintText(QPainter& painter, const Sight& sight, const LineColumns& line, int y) const;
    Position positionAt(QPoint point) const;
    int lineHeight() const;
    int charWidth() const;
    int visibleRows() const;
    void changed();
    void grown();
    void caughtUp();
    LogCopy::Selection selection() const;
    void followEnd();
    void updateScrollRanges();
    void buildMenu();
    void buildMargin();
    void placeMargin();
    void paintMargin(QPainter& painter) const;
    void paintPortMarks(QPainter& painter, const Sight& sight) const;
    // The tool tip of the marks at height y of the margin; empty when there are none.
    QString portMarksAt(int y) const;

    LogText text_;
    Position anchor_, cursor_;
    bool selecting_ = false;
    bool placed_ = false; // the operator (or a step) set the selection since the last change
    // Ascending; kept by appends, clear and rollback, so a step never reads the log.
    std::vector<std::size_t> countLines_;
    std::size_t widestDrawn_ = 0;
    RepaintPacer follow_;
    LogCopy copier_;
    QWidget* margin_ = nullptr;
    struct PortMark {
        std::size_t line; // the line after the mark
        PortEvent event;
        std::int64_t at;
        std::string what;
    };
    std::vector<PortMark> portMarks_; // ascending by line
    std::function<std::int64_t()> clock_;
    bool colours_ = false;
    // The long lines' steps for drawing them as a terminal does, for the lines in sight.
    mutable std::unordered_map<std::size_t, TerminalSteps> terminalSteps_;

    QMenu* menu_ = nullptr;
    QAction* copyItem_ = nullptr;
    QAction* selectAllItem_ = nullptr;
    QAction* copyWithTimesItem_ = nullptr;
    QAction* timesItem_ = nullptr;
    QAction* followItem_ = nullptr;
    QAction* terminalItem_ = nullptr;
    QAction* coloursItem_ = nullptr;
    QAction* pasteItem_ = nullptr;
    QAction* breakItem_ = nullptr;
    QAction* logItem_ = nullptr;
    QAction* logWithTimesItem_ = nullptr;
    bool logging_ = false;
    bool portItems_ = false;
};
