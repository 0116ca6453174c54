#pragma once

// The quit-time save over a long history, each run in a process of its own.

#include <QByteArray>
#include <QStringList>

// A settings file whose history holds `rows` books, each opened a minute
// before the one above it.
QByteArray longHistory(int rows);

// bench_settings --quit-save [--rows 100000,300000] [--runs 3]
int quitSaves(const QStringList &args);
// One run, in the child: bench_settings --quit-save-run FILE changed|unchanged
int quitSaveRun(const QStringList &args);
