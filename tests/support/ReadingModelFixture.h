#pragma once

// A reading model over a position store in a temporary settings file, with
// a record of the signals it emits, for the reading model's tests.

#include "AppState.h"
#include "BookPositionStore.h"
#include "ReadingModel.h"
#include "ReadingTestBooks.h"

#include <QFont>
#include <QFontMetricsF>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class ReadingModelFixture
{
public:
    ReadingModelFixture()
        : m_settings(std::make_unique<QSettings>(
            m_dir.filePath(QStringLiteral("Veloran.ini")), QSettings::IniFormat)),
          m_state(*m_settings), store(m_state), model(std::make_unique<ReadingModel>(store))
    {
        registerChunkLayoutType();
        model->setImageResolver(&resolver);
        // The program has drawn text of its own before any book: the font
        // database is loaded, and no book's first row pays for that.
        static const bool fontsLoaded = QFontMetricsF(QFont()).horizontalAdvance(u'x') > 0;
        Q_UNUSED(fontsLoaded);
    }

    // A check that failed with the resolver's gate closed leaves a pass held
    // there: the model waits for its passes when destroyed, so the failure
    // would hang instead of being told.
    ~ReadingModelFixture() { resolver.openGate(); }

    QSettings &settings() { return *m_settings; }
    // The store over the settings file, which it reads once, when made.
    AppState &state() { return m_state; }

    // Opens the book and keeps it, as Book would.
    void open(std::unique_ptr<ReadingTestBooks::FakeReader> reader)
    {
        m_reader = std::move(reader);
        model->setReader(m_reader.get());
    }
    void close()
    {
        model->setReader(nullptr);
        m_reader.reset();
    }
    ReadingTestBooks::FakeReader *reader() const { return m_reader.get(); }

    QVariant data(int row, int role) const { return model->data(model->index(row), role); }
    double height(int row) const { return data(row, ReadingModel::PixelHeightRole).toDouble(); }
    ChunkLayout layout(int row) const
    {
        return data(row, ReadingModel::LayoutRole).value<ChunkLayout>();
    }

    // Lets queued completions arrive until no pass is left.
    void finishPasses()
    {
        model->waitForLayoutPasses();
        QCoreApplication::processEvents();
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    AppState m_state;

    // Destroyed after the model, which only points at it.
    std::unique_ptr<ReadingTestBooks::FakeReader> m_reader;

public:
    BookPositionStore store;
    ReadingTestBooks::FakeImageResolver resolver;
    std::unique_ptr<ReadingModel> model;
};

// The model's signals in the order they were emitted, with the reset and
// data-change signals of the item model; rows and arguments where they tell
// something.
class SignalLog : public QObject
{
public:
    explicit SignalLog(ReadingModel *model)
    {
        auto note = [this](const char *name) {
            return [this, name] { names.append(QLatin1String(name)); };
        };
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, note("aboutToReset"));
        connect(model, &QAbstractItemModel::modelReset, this, note("reset"));
        connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &first, const QModelIndex &last) {
                names.append(QStringLiteral("dataChanged(%1,%2)").arg(first.row()).arg(last.row()));
            });
        connect(model, &ReadingModel::modeChanged, this, note("modeChanged"));
        connect(model, &ReadingModel::measuringChanged, this, note("measuringChanged"));
        connect(model, &ReadingModel::progressChanged, this, note("progressChanged"));
        connect(model, &ReadingModel::currentPageChanged, this, note("currentPageChanged"));
        connect(model, &ReadingModel::totalPagesChanged, this, note("totalPagesChanged"));
        connect(model, &ReadingModel::currentChunkChanged, this, note("currentChunkChanged"));
        connect(model, &ReadingModel::totalPagePairsChanged, this, note("totalPagePairsChanged"));
        connect(model, &ReadingModel::pageShiftChanged, this, note("pageShiftChanged"));
        connect(model, &ReadingModel::mangaRTLChanged, this, note("mangaRTLChanged"));
        connect(model, &ReadingModel::useBookColoursChanged, this, note("useBookColoursChanged"));
        connect(model, &ReadingModel::positionSaved, this, note("positionSaved"));
        connect(model, &ReadingModel::pagePairsRebuilt, this,
            [this](int pair) { names.append(QStringLiteral("pagePairsRebuilt(%1)").arg(pair)); });
        connect(model, &ReadingModel::restoreReady, this, [this](int chunk, double offset) {
            names.append(QStringLiteral("restoreReady(%1,%2)").arg(chunk).arg(offset));
        });
    }

    // The entries that start with one of the prefixes, in order.
    QStringList only(const QStringList &prefixes) const
    {
        QStringList kept;
        for (const QString &name : names) {
            for (const QString &prefix : prefixes) {
                if (name.startsWith(prefix)) {
                    kept.append(name);
                    break;
                }
            }
        }
        return kept;
    }

    QStringList names;
};
