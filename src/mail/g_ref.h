#pragma once
// One reference to a GObject (GMime and libgsf objects), released when it goes out of scope.

#include <glib-object.h>

namespace corvane {

template <typename T> class GRef {
public:
    explicit GRef(T *p = nullptr) : p_(p) {}
    ~GRef()
    {
        if (p_)
            g_object_unref(p_);
    }
    GRef(const GRef &) = delete;
    GRef &operator=(const GRef &) = delete;
    T *get() const { return p_; }
    // Takes over `p` (a new reference), releasing the one held before.
    void reset(T *p = nullptr)
    {
        if (p_)
            g_object_unref(p_);
        p_ = p;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_;
};

} // namespace corvane
