#pragma once

// The one model behind both reader views.
//
// Text books (FormatReader::ReflowableText): every chunk is a row; a row's "layout" is its
// ChunkLayout at the view's content width, font size and line spacing, and
// its "pixelHeight" that layout's height. A window of rows around the reading
// position is laid out at once on the GUI thread, the rest by passes on the
// global thread pool (see LayoutPasses), and any row a view asks for that is
// not laid out yet, on demand.
//
// Image books (FormatReader::PageImages): no rows; the pages are grouped into spreads
// (MangaPagination) for the page view.
//
// Rows on the GUI thread and on the pool. A row costs its estimated prepare
// and layout time (layoutCostUs; LayoutCost counts what makes a row dear:
// the words it brings that must be shaped, their combining marks and
// complex scripts, CJK, words longer than a line, changes of font, glyphs
// and font families the GUI thread has not met, images whose size is still
// to be read; prose comes to 0.3 to 0.5 us a character). The GUI thread's
// frame is shared with painting the rows that come into view (shaping their
// words, drawing them): a row a view reads, shows or that a step lays out
// (a book opened, new metrics, a late image) is laid out at once on the GUI
// thread only when it fits what is left of the turn's FrameBudget, which
// the painted items' word shaping draws on too; a row laid out there that
// runs far past its estimate stops and is finished on the pool. A row with
// an image whose size the resolver does not hold yet is never prepared on
// the GUI thread: reading a size may take a header read through megabytes
// or rendering a drawing whole, and nothing stops it once under way. Any
// other row a job on the pool lays out; the row shows its last height or the
// placeholder's until then, and `measuring` is true meanwhile. The view
// reports what it shows (setViewport): the rows beyond it in the way it
// moves, as far as it goes in kLookAheadMs at the speed it moves and at
// least kLookAheadScreens screens, are laid out on the pool before they
// come into view, nearest first. So a row reaches the view laid out, and
// only rows too costly for the pool to finish ahead of the reader ever
// show the placeholder. A book opened at a row still pending announces
// restoreReady when that row arrives.
//
// In both modes the model keeps the reading position, the progress reported
// by the view, the page numbers and the three per-book flags, and saves the
// position through BookPositionStore at every report.
//
// Memory: a whole book laid out at once would hold every word's positioned
// run. The model keeps the height of every row, but full layouts (and the
// prepared forms they are made from) only for a bounded set of rows: those
// around the reading position and the view, those ahead of it, and those
// the view read last; any other row is laid out again when a view asks for
// it.

#include "ChunkLayout.h"
#include "ChunkLayoutEngine.h"
#include "DocumentModel.h"
#include "FormatReader.h"
#include "FrameBudget.h"
#include "LayoutCost.h"
#include "LayoutPasses.h"
#include "MangaPagination.h"
#include "ReadingValues.h"
#include "RowCache.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QVariantList>

#include <memory>
#include <optional>

class BookPositionStore;
class IBookImageResolver;
class QTimer;

class ReadingModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool isTextMode READ isTextMode NOTIFY modeChanged FINAL)
    Q_PROPERTY(bool isMangaMode READ isMangaMode NOTIFY modeChanged FINAL)
    Q_PROPERTY(bool measuring READ measuring NOTIFY measuringChanged FINAL)
    Q_PROPERTY(bool measuringBook READ measuringBook NOTIFY measuringBookChanged FINAL)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged FINAL)
    Q_PROPERTY(int currentPage READ currentPage NOTIFY currentPageChanged FINAL)
    Q_PROPERTY(int totalPages READ totalPages NOTIFY totalPagesChanged FINAL)
    Q_PROPERTY(int currentChunk READ currentChunk NOTIFY currentChunkChanged FINAL)
    Q_PROPERTY(int totalPagePairs READ totalPagePairs NOTIFY totalPagePairsChanged FINAL)
    Q_PROPERTY(bool pageShift READ pageShift NOTIFY pageShiftChanged FINAL)
    Q_PROPERTY(bool mangaRTL READ mangaRTL NOTIFY mangaRTLChanged FINAL)
    Q_PROPERTY(bool useBookColours READ useBookColours NOTIFY useBookColoursChanged FINAL)

public:
    enum ReadingRoles {
        ContentRole = Qt::UserRole + 1, // 257: the chunk's id
        LayoutRole, // 258: the row's ChunkLayout in a QVariant
        PixelHeightRole, // 259: the row's layout height
    };
    Q_ENUM(ReadingRoles)

    // Weight units per page of text.
    static constexpr int kPageWeight = 1800;
    // Rows laid out at once around an anchor: five before it, twenty-five after.
    static constexpr int kWindowBefore = 5;
    static constexpr int kWindowAfter = 25;
    // The height a row has until it is laid out.
    static constexpr double kPlaceholderHeight = 60.0;
    static constexpr int kRelayoutDelayMs = 100;
    // A measurement's whole-book pass waits this long after the window, so
    // that the view draws the book before the pool is busy: Qt's raster
    // painter fills large images on the global pool and waits for it.
    static constexpr int kPassDelayMs = 50;
    // A relayout's freed pages go back this long after the last relayout.
    static constexpr int kPagesBackDelayMs = 3000;
    // A pass lays the book out in blocks of about this much weight, one
    // block on the pool at a time: between two blocks the pool's threads are
    // free for others, the raster painter of a frame among them.
    static constexpr qint64 kPassBlockWeight = 36000;
    // Rows whose full layout is kept; beyond it the rows farthest from the
    // reading position keep only their height.
    static constexpr int kMaxResidentRows = 256;
    // Rows this close to the reading position are never dropped.
    static constexpr int kKeepAroundReading = 48;
    // A row laid out on the GUI thread costs at most this (estimated
    // microseconds): the whole budget of a turn.
    static constexpr qint64 kRowBudgetUs = FrameBudget::kBudgetUs;
    // Rows beyond the view, in the direction it moves, are laid out on the
    // pool before they come into view: as far as the view goes in
    // kLookAheadMs at its speed, at least kLookAheadScreens screens and at
    // most kMaxLookAheadScreens; at most kLookAheadRows rows.
    static constexpr double kLookAheadScreens = 2.0;
    static constexpr double kMaxLookAheadScreens = 12.0;
    static constexpr double kLookAheadMs = 200.0;
    static constexpr int kLookAheadRows = 160;

    // The estimated time, in microseconds, to prepare and lay out the chunk
    // on the calling thread.
    static qint64 layoutCostUs(const ContentChunk &chunk);

    // Keeps a reference to `store` (not owned).
    explicit ReadingModel(BookPositionStore &store, QObject *parent = nullptr);
    // Stops the passes and waits for every one of them.
    ~ReadingModel() override;

    // Switches to a book, or to none. The reader is not owned and is called
    // only inside this function: the model keeps what it needs of it.
    void setReader(FormatReader *reader);
    // Used for image sizes when rows are prepared, on the GUI thread and in
    // the passes, so it must outlive every pass. When it has an arrival
    // notifier, rows that use an image that arrived later are laid out again.
    void setImageResolver(IBookImageResolver *resolver);

    // Shutdown: every running pass skips the rest of its rows and nothing
    // still in flight is installed; then waitForLayoutPasses() returns soon.
    void stopLayoutPasses();
    // Blocks until every pass started by this model has finished.
    void waitForLayoutPasses();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isTextMode() const { return m_textMode; }
    bool isMangaMode() const { return !m_textMode; }
    // A measurement runs, or a row a view shows is being laid out on the pool.
    bool measuring() const { return m_measuring || m_awaitedRowJobs > 0; }
    // Only the measurement of the book, whose rows' heights are not known
    // yet: a row a view waits for does not count. A view may bind to this
    // while it reads rows, where reading one may start a job.
    bool measuringBook() const { return m_measuring; }
    double progress() const;
    int currentPage() const { return m_currentPage; }
    int totalPages() const { return m_totalPages; }
    int currentChunk() const { return m_currentChunk; }
    int totalPagePairs() const { return m_pagination.count(); }
    bool pageShift() const { return m_pageShift; }
    bool mangaRTL() const { return m_mangaRTL; }
    bool useBookColours() const { return m_useBookColours; }

    Q_INVOKABLE void updateLayoutMetrics(
        int contentWidth, int fontSize, double lineSpacing, int anchorChunk = -1);
    Q_INVOKABLE void setScrollInfo(int topChunkIndex, double proportion);
    Q_INVOKABLE void setScrollPosition(int topChunkIndex, double intraOffset, double proportion);
    // What the text view shows: the row at its top, how far into it, and the
    // view's height. Called at every move; rows ahead are laid out from it.
    Q_INVOKABLE void setViewport(int topChunkIndex, double intraOffset, double height);
    // A view is about to draw the row and has no layout for it (its job on
    // the pool has not run yet): the row is laid out now, the job gives up,
    // and the view is told of the row before this returns.
    Q_INVOKABLE void layOutShownRow(int row);
    Q_INVOKABLE QVariantList pagePair(int pairIndex) const;
    Q_INVOKABLE int pairIndexForChunk(int chunkIndex) const;
    Q_INVOKABLE QString imageUrlForChunk(int chunkIndex) const;
    Q_INVOKABLE void setMangaLandscape(bool landscape);
    Q_INVOKABLE void setPageShift(bool shift, int currentPairIndex = 0);
    Q_INVOKABLE void setMangaRTL(bool rtl);
    Q_INVOKABLE void setUseBookColours(bool enabled);

signals:
    void modeChanged();
    void measuringChanged();
    void measuringBookChanged();
    void progressChanged();
    void currentPageChanged();
    void totalPagesChanged();
    void currentChunkChanged();
    void totalPagePairsChanged();
    void pageShiftChanged();
    void mangaRTLChanged();
    void useBookColoursChanged();
    void pagePairsRebuilt(int newPairIndex);
    void restoreReady(int chunkIndex, double intraOffset = 0);
    void positionSaved();

private:
    // What ensureChunkLayout did: the row is laid out; it is being laid out
    // on the pool; or the row or the model went away meanwhile.
    enum class RowLayout { Ready, Pending, Gone };
    RowLayout ensureChunkLayout(int row, bool needLayout = true, bool blank = false) const;
    // Lays the row out on this thread; one that runs far past its estimate
    // stops and goes to the pool (Pending).
    RowLayout layOutHere(int row) const;
    // Whether the GUI thread may lay this row out now, within the turn's
    // budget; takes its cost from the budget when so.
    bool fitsGuiThread(int row, bool blank = false) const;
    qint64 rowCost(int row) const;
    LayoutCost::KnownImage knownImage() const;
    // Whether preparing the row here would read the size of an image the
    // resolver does not hold yet.
    void takeViewport(int topChunkIndex, double intraOffset, double height);
    bool readsImageSizes(int row) const;
    bool holdsLayout(int row) const { return isLaidOut(row) && m_rows.at(row).hasLayout; }
    // `awaited`: a view shows the row (and `measuring` says so), rather
    // than looking ahead.
    void startRowJob(int row, bool awaited) const;
    void lookAheadStep();
    bool keepsLayout(int row, int stored) const;
    void applyRowJob(
        int serial, int row, int job, quint32 epoch, const LayoutPasses::RowResult &result);
    // The row's job, if any, gives up: the row is laid out here.
    void giveUpRowJob(int row) const;
    void emitMeasuringIfChanged(bool before) const;
    bool isLaidOut(int row) const;
    // Stores a row laid out at `epoch` and drops far rows beyond the bound.
    void storeRow(int row, quint32 epoch, ChunkLayoutEngine::PreparedChunk prepared,
        ChunkLayout layout) const;
    bool recountRestoredPage(int row, double offset, quint32 epoch);
    int calculatePageFromPosition(int chunkIndex, double intraOffset) const;
    void saveCurrentPosition(int chunkIndex, double intraOffset);

    void installTextBook(FormatReader &reader, int anchor, int serial);
    void installImageBook(FormatReader *reader, int anchor, int serial);

    void startLayoutMeasurement(int anchorChunk, double intraOffset);
    void runRemainingLayout();
    void deferMeasurementPass(int ticket);
    void startDeferredPass();
    void startPass(int ticket, bool measurement);
    void startPassBlock();
    void takePassBlock(int serial, const QList<double> &heights);
    void applyPass(int ticket, quint32 epoch, bool measurement, const QList<double> &heights,
        int windowStart, int windowEnd);
    // Hands the pages the heap keeps back, on the pool.
    void givePagesBack();
    // Lays out the rows first to last on the GUI thread; with `shown` (px,
    // not negative) only the rows from the anchor down that fill that
    // height. The last row laid out below the anchor, or nothing when a
    // newer book or metrics took over meanwhile.
    std::optional<int> layOutWindow(int first, int last, int anchor, double shown = -1.0);
    LayoutParams layoutParams() const;
    int advanceGeneration();
    void setMeasuring(bool measuring, bool always = false);
    void emitRowsChanged(int first, int last);

    void onImageArrived(const QString &url);
    QList<int> rowsUsingImage(const QString &url);

    void loadPages();
    void rebuildPagePairs();

    FormatReader *m_reader = nullptr;
    IBookImageResolver *m_imageResolver = nullptr;
    bool m_textMode = false;
    bool m_measuring = false;
    int m_currentPage = 0;
    int m_totalPages = 0;
    int m_currentChunk = 0;
    QList<ContentChunk> m_chunks;
    QList<qint64> m_cumulativeWeights;
    // One entry per row once a measurement has run.
    mutable RowCache m_rows;
    int m_windowStart = -1;
    int m_windowEnd = -1;
    int m_contentWidth = 600;
    int m_fontSize = 16;
    double m_lineSpacing = 1.0;
    std::shared_ptr<LayoutPasses::Generation> m_generation;
    mutable QList<QFuture<void>> m_layoutFutures;
    QTimer *m_relayoutTimer = nullptr;
    QTimer *m_pagesBackTimer = nullptr;
    // The ticket of the measurement pass waiting for kPassDelayMs.
    std::optional<int> m_deferredPass;
    // The pass under way: what it started with, the heights of the blocks
    // done, and the block on the pool.
    struct PassRun
    {
        int ticket = 0;
        quint32 epoch = 0;
        bool measurement = false;
        int windowStart = -1;
        int windowEnd = -1;
        QList<double> heights;
        int blockFirst = 0;
        int blockEnd = 0;
        int blockSerial = 0;
        QFuture<QList<double>> block;
    };
    std::optional<PassRun> m_pass;
    int m_passBlocks = 0; // serial of the last block started
    bool m_mangaLandscape = false;
    bool m_pageShift = true;
    bool m_mangaRTL = true;
    bool m_useBookColours = false;
    QList<PageInfo> m_pages;
    MangaPagination m_pagination;
    double m_progress = 0.0;
    double m_intraOffset = 0.0;
    BookPositionStore &m_positionStore;

    // The open book's identity, kept so that saving never calls the reader.
    QByteArray m_contentHash;
    // Advanced by every setReader: results made for another book are dropped.
    int m_bookSerial = 0;
    // Advanced by every change of book or layout metrics; a row laid out at
    // an older epoch is laid out again when read.
    quint32 m_layoutEpoch = 1;
    // Rows being laid out on the pool, by row: the layout epoch each job was
    // started at, and whether the row was asked for again at a newer one.
    struct RowJob
    {
        quint32 epoch = 0;
        bool again = false;
        bool awaited = false;
        int id = 0;
        StopSource givenUp;
    };
    mutable QHash<int, RowJob> m_rowJobs;
    mutable int m_rowJobSerial = 0;
    mutable int m_awaitedRowJobs = 0;
    // What the view showed last, the way it went, and the rows ahead of it
    // still to lay out, nearest first; their span is kept laid out.
    struct Viewport
    {
        int row = -1;
        double offset = 0.0;
        double height = 0.0;
        quint32 epoch = 0;
        bool down = true;
        // How fast it moves, in px a ms, and when it was last told.
        double speed = 0.0;
        qint64 toldAtMs = -1;
    };
    Viewport m_viewport;
    QList<int> m_lookAhead;
    ReadingValues::RowRange m_aheadSpan;
    QTimer *m_lookAheadTimer = nullptr;
    QElapsedTimer m_viewportClock;
    // The restore waiting for its anchor row to come from the pool.
    struct PendingRestore
    {
        quint32 epoch = 0;
        int row = 0;
        double offset = 0.0;
    };
    std::optional<PendingRestore> m_pendingRestore;
    // Rows by the image URLs they use, built on the first late image.
    std::optional<QHash<QString, QList<int>>> m_imageRows;
    QMetaObject::Connection m_arrivalConnection;
};
