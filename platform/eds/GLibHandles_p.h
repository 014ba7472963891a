#pragma once

#include <glib-object.h>

#include <QString>

#include <memory>
#include <utility>

// Small owners of GLib handles, so no bare unref calls appear in the adapter's logic.

// A counted reference to a GObject; copying takes another reference.
template <typename T> class GObjectRef final {
  public:
    GObjectRef() = default;
    // Adopts a reference the caller owns (transfer full).
    static GObjectRef adopt(T *object) { return GObjectRef(object); }
    // Takes a reference of its own on an object it was only lent (transfer none).
    static GObjectRef retain(T *object) {
        return GObjectRef(object ? static_cast<T *>(g_object_ref(object)) : nullptr);
    }

    GObjectRef(const GObjectRef &other)
        : m_object(other.m_object ? static_cast<T *>(g_object_ref(other.m_object)) : nullptr) {}
    GObjectRef(GObjectRef &&other) noexcept
        : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectRef &operator=(GObjectRef other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectRef() {
        if (m_object)
            g_object_unref(m_object);
    }

    T *get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

  private:
    explicit GObjectRef(T *object)
        : m_object(object) {}
    T *m_object = nullptr;
};

struct GErrorDeleter {
    void operator()(GError *error) const { g_error_free(error); }
};
using GErrorOwner = std::unique_ptr<GError, GErrorDeleter>;

struct GCharDeleter {
    void operator()(gchar *text) const { g_free(text); }
};
using GCharOwner = std::unique_ptr<gchar, GCharDeleter>;

struct GObjectListDeleter {
    void operator()(GList *list) const { g_list_free_full(list, g_object_unref); }
};
using GObjectListOwner = std::unique_ptr<GList, GObjectListDeleter>;

inline QString messageOf(const GErrorOwner &error) {
    return error ? QString::fromUtf8(error->message) : QString();
}
