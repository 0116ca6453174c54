#pragma once

// The setter of a notified property: the value is stored and its change
// signal emitted only when it differs from the one held, so that bindings
// neither loop nor fire for nothing. Doubles are compared as Qt compares
// them fuzzily: a difference of about one part in 10^12 is no change.

#include <QtGlobal>

#include <type_traits>

template <typename T> bool sameValue(const T &a, const T &b)
{
    if constexpr (std::is_floating_point_v<T>)
        return qFuzzyCompare(a, b);
    else
        return a == b;
}

// Stores value in member and emits object's changed signal, unless the two
// are the same value already.
template <typename Object, typename T>
void setNotifying(Object *object, T &member, const T &value, void (Object::*changed)())
{
    if (sameValue(member, value))
        return;
    member = value;
    emit(object->*changed)();
}
