// Chunk layout: the input's first two bytes choose the content width and the
// font size, the rest is markup walked into chunks, each prepared and laid
// out as the reading model's passes do.

#include "ChunkLayoutEngine.h"
#include "FuzzSupport.h"
#include "HtmlBlockParser.h"

VELORAN_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    LayoutParams params;
    params.contentWidth = 40.0 + 4.0 * data[0];
    params.fontSize = 6.0 + data[1] % 40;
    params.lineSpacing = 1.0 + (data[1] >> 6) * 0.25;
    const QString markup = FuzzSupport::text(data + 2, size - 2);
    const QList<ContentChunk> chunks
        = HtmlBlockParser::parseChunks(markup, QStringLiteral("ch"), 512, ParseParams());
    for (const ContentChunk &chunk : chunks) {
        const ChunkLayoutEngine::PreparedChunk prepared
            = ChunkLayoutEngine::prepareChunk(chunk, params.fontSize, nullptr);
        (void)ChunkLayoutEngine::layoutPreparedChunk(prepared, params);
    }
    return 0;
}
