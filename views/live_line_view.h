#pragma once
// The live line view: the line still arriving, wrapped at the view's width, in a text field
// the operator may edit. Received bytes extend its text at the end in constant time however
// long the line grows (a device that ends lines with CR only builds one endless line), and
// painting lays out only the tail in sight, which the view always shows.
//
// The operator places the caret with the mouse or the cursor keys (Home and End go to the
// ends of the row, Up and Down between the rows in sight, with Ctrl Home and End to the
// ends of the text), selects with Shift or a drag, types, deletes, copies, cuts and pastes.
// Typed and pasted text goes in at the caret; received bytes go at the end whatever the
// caret, which keeps its place among the bytes before them (a caret at the end stays at the
// end). What is typed here stays here: it never reaches the log or the device.

#include "byte_buffer.h"
#include "repaint_pacer.h"

#include <QFrame>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QTextLayout;

class LiveLineView : public QFrame {
    Q_OBJECT
public:
    explicit LiveLineView(QWidget* parent = nullptr);
    ~LiveLineView() override;

    std::string_view text() const { return text_.view(); }
    // Replaces the whole text: lone CR or LF become CR LF and the text ends at its first NUL.
    // The caret goes to the end.
    void setText(std::string_view text);
    // The same as setting the text plus these bytes, without copying the text: a NUL adds
    // nothing.
    void appendText(std::string_view bytes);

    // The caret and the other end of the selection, as offsets into text().
    std::size_t caret() const { return caret_; }
    std::size_t anchor() const { return anchor_; }
    void setSelection(std::size_t anchor, std::size_t caret);
    void selectAll();
    QString selectedText() const;
    void copy() const;
    void cut();
    void paste();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The tail of the text laid out in rows at the view's width; the last rows are in sight.
    struct Paragraph {
        std::size_t start, end; // in the text, its line break left out
        std::unique_ptr<QTextLayout> layout;
    };
    struct Row {
        std::size_t paragraph;
        int line;
    };
    struct Tail {
        std::vector<Paragraph> paragraphs;
        std::vector<Row> rows;
        std::size_t firstShown = 0; // the first row in sight
    };
    Tail layOutTail() const;
    QRect textArea() const;
    // The row of the tail that holds the text offset, if any.
    std::optional<std::size_t> rowOf(const Tail& tail, std::size_t at) const;
    std::size_t offsetAt(const Tail& tail, QPoint point) const;
    std::optional<std::size_t> movedCaret(const QKeyEvent& event) const;
    std::size_t stepBack(std::size_t at) const;
    std::size_t stepOn(std::size_t at) const;
    void replaceSelection(std::string_view bytes);

    ByteBuffer text_;
    std::size_t caret_ = 0, anchor_ = 0;
    bool selecting_ = false;
    RepaintPacer repaint_; // paces the repaints for received text
};
