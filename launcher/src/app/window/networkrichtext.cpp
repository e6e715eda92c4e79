/*
 * Turns HTML from the network into HTML that refers to no resource. The text is parsed in a
 * document whose resource loader returns nothing. The document is then walked block by block to
 * clear background properties and note image fragments, and frames and table cells are cleared
 * after that. The result is serialised as a fragment. Format and text edits are recorded during
 * the block walk and applied afterwards, since changing the document while iterating its fragments
 * would disturb the iteration and the positions.
 */
#include "app/window/networkrichtext.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <utility>
#include <vector>

namespace korva::launcher {

namespace {

// Parses without loading anything: style sheets, backgrounds and images named by the
// text come back empty.
class TResourceFreeDocument : public QTextDocument
{
protected:
    // An empty variant for every type and URL keeps setHtml from reading files or data: addresses
    // while it parses.
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

// True when the format named a background picture, which is then gone.
template<typename Format>
bool dropBackgroundImage(Format& format)
{
    // This works for block, char and frame formats alike, since each derives from QTextFormat.
    if (!format.hasProperty(QTextFormat::BackgroundImageUrl))
        return false;
    format.clearProperty(QTextFormat::BackgroundImageUrl);
    return true;
}

// Recurses into child frames. A table also has each cell's char format cleared, since cell
// backgrounds are held there and not in the frame format.
void dropFrameBackgrounds(QTextFrame* frame)
{
    QTextFrameFormat frameFormat = frame->frameFormat();
    if (dropBackgroundImage(frameFormat))
        frame->setFrameFormat(frameFormat);
    if (auto* table = qobject_cast<QTextTable*>(frame)) {
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                QTextCharFormat cellFormat = cell.format();
                if (dropBackgroundImage(cellFormat))
                    cell.setFormat(cellFormat);
            }
        }
    }
    for (QTextFrame* child : frame->childFrames())
        dropFrameBackgrounds(child);
}

void dropImagesAndBackgrounds(QTextDocument& document)
{
    struct TRange
    {
        int position;
        int length;
    };
    std::vector<TRange> images;
    std::vector<std::pair<TRange, QTextCharFormat>> characterFormats;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat blockFormat = block.blockFormat();
        // Block-level formats change no text positions, so they are rewritten during the walk
        // itself.
        if (dropBackgroundImage(blockFormat))
            cursor.setBlockFormat(blockFormat);
        QTextCharFormat blockCharFormat = block.charFormat();
        if (dropBackgroundImage(blockCharFormat))
            cursor.setBlockCharFormat(blockCharFormat);
        for (QTextBlock::iterator piece = block.begin(); !piece.atEnd(); ++piece) {
            const QTextFragment fragment = piece.fragment();
            QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat())
                images.push_back({fragment.position(), fragment.length()});
            else if (dropBackgroundImage(format))
                characterFormats.push_back({{fragment.position(), fragment.length()}, format});
        }
    }
    // Runs after the walk, so reformatting cannot merge or split fragments that are still being
    // iterated.
    for (const auto& [range, format] : characterFormats) {
        QTextCursor cursor(&document);
        cursor.setPosition(range.position);
        cursor.setPosition(range.position + range.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
    }
    // From the end, so that the positions still hold.
    std::sort(images.begin(), images.end(), [](const TRange& a, const TRange& b) { return a.position > b.position; });
    // With images at 3 and 10, removing 10 first leaves 3 valid; the other order would shift 10 to
    // 9.
    for (const TRange& range : images) {
        QTextCursor cursor(&document);
        cursor.setPosition(range.position);
        cursor.setPosition(range.position + range.length, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    // Frame and cell formats are not block formats, so they get their own pass from the root
    // frame.
    dropFrameBackgrounds(document.rootFrame());
}

}

QString resourceFreeRichText(const QString& richText)
{
    TResourceFreeDocument document;
    document.setHtml(richText);
    dropImagesAndBackgrounds(document);
    // As a fragment, so that the document's own default font does not override the
    // font of the label that shows it.
    return QTextDocumentFragment(&document).toHtml();
}

}
