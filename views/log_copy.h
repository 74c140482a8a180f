#pragma once
// The text that Copy and Copy with times put on the clipboard, built on a thread of its own
// from the log's pieces (LogText::piecesFrom), so that the window goes on painting and taking
// keys however much is copied; only the clipboard is set on the window's thread.
//
// The text is what the selection holds: the bytes from its start to its end, each as its
// character in the code page, the lines joined by LF; with times, the whole lines it touches,
// each led by its time ("hh:mm:ss.mmm "). It is written once into a string of its final
// length, so a copy takes twice the copied bytes (the characters are UTF-16) and little more.
//
// A new copy drops the one under way. A copy whose bytes can no longer be read (the log was
// cleared meanwhile, and its temporary file with it) leaves the clipboard as it was.

#include "log_text.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

class LogCopy : public QObject {
    Q_OBJECT
public:
    // From byte fromByte of line fromLine up to byte toByte of line toLine, not included;
    // the start before the end.
    struct Selection {
        std::size_t fromLine, fromByte, toLine, toByte;
    };
    // What a copy reads: taken from the log on its owner's thread, read on any.
    struct Source {
        std::vector<LogText::Piece> pieces; // from the first line's start on
        LogText::PieceReader reader;
        std::size_t skip;      // bytes of the first line left out
        std::size_t lines;     // how many lines the text takes
        std::size_t lastBytes; // of the last line, the bytes taken; SIZE_MAX: all
        bool withTimes;
        LineTimes times; // the lines' times from line timesFrom on, when led by them
        std::size_t timesFrom;
        std::size_t length; // characters of the text
    };
    static Source source(const LogText& log, const Selection& selection, bool withTimes);
    // The text; none when the log's file failed to read back, or `stop` turned true first.
    static std::optional<QString> build(const Source& source,
                                        const std::atomic<bool>& stop = std::atomic<bool>(false));

    explicit LogCopy(QObject* parent = nullptr) : QObject(parent) {}
    ~LogCopy() override;
    LogCopy(const LogCopy&) = delete;
    LogCopy& operator=(const LogCopy&) = delete;

    // Builds the text of `source` and puts it on the clipboard when done.
    void start(Source source);

private:
    void stop();

    std::atomic<bool> stop_{false};
    std::uint64_t started_ = 0; // copies started: only the last one's text is put
    std::thread worker_;
};
