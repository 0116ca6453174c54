#pragma once

// Settings arrays by name, as a save hands them to the settings writer: what
// makes them, and how they are merged with the same arrays as the file holds
// them when the write is made.

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>

// Arrays by name, saved and merged together in one write.
using SettingsArrays = QMap<QString, QList<QVariantMap>>;
// What a save of several arrays writes, from the same arrays as stored in
// the file at the moment of writing; an array missing from the result is
// left as it is. Runs on the writer's thread.
using SettingsArraysMerge
    = std::function<SettingsArrays(const SettingsArrays &stored, const SettingsArrays &saved)>;
// Makes the arrays a save holds, when they are needed: on the writer's
// thread for the write, on the caller's for a load before it. Called on both
// at once, so it reads only what it captured.
using SettingsArraysSource = std::function<SettingsArrays()>;
