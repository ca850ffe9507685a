#pragma once

// The one header a filter plug-in sees. Plain C++ types only: no Qt object and no exception crosses
// the dlopen boundary. A plug-in exports one function,
//
//   QAVO_PLUGIN_EXPORT int qavoRegisterFilters(FilterRegistry* registry) noexcept;
//
// which describes each of its filters as one constant table and hands it to registry->add. The host
// checks every description (struct size, ABI version, unique name, known input types) and logs and
// skips a bad one.
//
// Pixels handed to kernels are premultiplied RGBA floats; tiles are addressed in image coordinates
// with the origin at the bottom left, so row 0 of a tile is its lowest row.

#include <cstddef>
#include <cstdint>

#define QAVO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

inline constexpr uint32_t kFilterAbiVersion = 1;
inline constexpr const char* kFilterRegistrationSymbol = "qavoRegisterFilters";

// What an input holds (the attribute class of the filter's attribute dictionary).
enum class InputClass : uint32_t {
    Image = 1,     // CIImage
    Number = 2,    // NSNumber
    Vector = 3,    // CIVector
    Color = 4,     // CIColor
    String = 5,    // NSString
    Transform = 6, // NSAffineTransform
};

// How a number or vector is meant (the attribute type).
enum class AttributeType : uint32_t {
    None = 0,
    Scalar,
    Distance,
    Angle,
    Boolean,
    Integer,
    Count,
    Time,
    Position,
    Offset,
    Rectangle,
    Color,
    OpaqueColor,
    Image,
    Transform,
};

enum FilterInputFlag : uint32_t {
    kInputHasDefault = 1u << 0,  // defaultValue (numbers) or defaultText (other classes) is the default
    kInputHasRange = 1u << 1,    // minimum and maximum
    kInputHasSlider = 1u << 2,   // sliderMinimum and sliderMaximum
    kInputHasIdentity = 1u << 3, // identity
    kInputUnsetByDefaults = 1u << 4, // setDefaults leaves the input unset; the default is only an attribute
};

struct FilterInput
{
    const char* key = nullptr;
    InputClass inputClass = InputClass::Number;
    AttributeType type = AttributeType::None;
    uint32_t flags = 0;
    double defaultValue = 0;
    double minimum = 0;
    double maximum = 0;
    double sliderMinimum = 0;
    double sliderMaximum = 0;
    double identity = 0;
    const char* defaultText = nullptr; // text form of a vector ("[0 0 300 300]"), colour ("1 0 0 1"), string
    const char* displayName = nullptr;
    const char* description = nullptr;
};

// Table helpers, so that a filter's inputs read as one line each.
constexpr FilterInput imageInput(const char* key)
{
    FilterInput in;
    in.key = key;
    in.inputClass = InputClass::Image;
    in.type = AttributeType::Image;
    return in;
}

constexpr FilterInput numberInput(const char* key, AttributeType type, double defaultValue, double minimum,
                                  double maximum, double sliderMinimum, double sliderMaximum,
                                  double identity, uint32_t flags = kInputHasDefault | kInputHasRange
                                                                    | kInputHasSlider | kInputHasIdentity)
{
    FilterInput in;
    in.key = key;
    in.inputClass = InputClass::Number;
    in.type = type;
    in.flags = flags;
    in.defaultValue = defaultValue;
    in.minimum = minimum;
    in.maximum = maximum;
    in.sliderMinimum = sliderMinimum;
    in.sliderMaximum = sliderMaximum;
    in.identity = identity;
    return in;
}

constexpr FilterInput booleanInput(const char* key, bool defaultValue)
{
    FilterInput in;
    in.key = key;
    in.inputClass = InputClass::Number;
    in.type = AttributeType::Boolean;
    in.flags = kInputHasDefault;
    in.defaultValue = defaultValue ? 1 : 0;
    return in;
}

constexpr FilterInput textInput(const char* key, InputClass inputClass, AttributeType type,
                                const char* defaultText)
{
    FilterInput in;
    in.key = key;
    in.inputClass = inputClass;
    in.type = type;
    in.flags = defaultText ? kInputHasDefault : 0u;
    in.defaultText = defaultText;
    return in;
}

constexpr FilterInput described(FilterInput in, const char* displayName, const char* description)
{
    in.displayName = displayName;
    in.description = description;
    return in;
}

// Opaque host objects.
struct CIImageRef;     // an image; every CIImageRef* a host call returns is owned by the caller
struct FilterContext;  // the host side of one filter instance: its stored input values

// A rectangle of premultiplied RGBA float pixels; `stride` counts floats per row.
struct PixelTile
{
    float* pixels = nullptr;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    ptrdiff_t stride = 0;

    float* row(int32_t r) const { return pixels + ptrdiff_t(r) * stride; }
};

enum class BitsFormat : uint32_t {
    RGBA8Premultiplied = 1, // 4 bytes per pixel
    RGBAFloatPremultiplied = 2,
};

// Pixels handed to the host to make an image from; the host copies them. Row 0 is the lowest row.
struct ImageBits
{
    const void* pixels = nullptr;
    BitsFormat format = BitsFormat::RGBA8Premultiplied;
    int32_t width = 0;
    int32_t height = 0;
    ptrdiff_t bytesPerRow = 0;
    double originX = 0;
    double originY = 0;
};

enum KernelFlag : uint32_t {
    // Each output pixel reads input 0 only at the same position, before writing it: the host may
    // render input 0 straight into the output tile and run the kernel in place.
    kKernelPointwise = 1u << 0,
};

// One application of a kernel. The host renders each input image over the region the kernel asks
// for (the destination rectangle, or the input's whole extent when roiWhole[i] is set) and calls
// `render` once per band of rows, from several worker threads at once: render must only read its
// frozen userData and write the output tile. Pixels outside an input's extent read as clear.
struct KernelCall
{
    uint32_t size = sizeof(KernelCall);
    double extent[4] = {0, 0, 0, 0}; // x, y, width, height of the result
    const CIImageRef* const* images = nullptr;
    const uint8_t* roiWhole = nullptr;
    uint32_t imageCount = 0;
    uint32_t flags = 0; // KernelFlag
    void (*render)(const void* userData, const PixelTile* inputs, uint32_t inputCount,
                   const PixelTile* output) noexcept = nullptr;
    void* userData = nullptr;
    void (*releaseUserData)(void* userData) noexcept = nullptr; // called once the result is gone
};

// Services of the host, valid for the life of the process.
struct FilterHost
{
    uint32_t size;
    uint32_t abiVersion;

    void (*log)(const char* message) noexcept;

    // Input values of a filter instance. A value that is not set reads as absent.
    int (*number)(FilterContext* context, const char* key, double* value) noexcept;
    uint32_t (*vector)(FilterContext* context, const char* key, double* values, uint32_t capacity) noexcept;
    // UTF-8 text, valid until the next call for the same context; nullptr when not set.
    const char* (*text)(FilterContext* context, const char* key) noexcept;
    // Borrowed: valid while the input keeps that value.
    const CIImageRef* (*image)(FilterContext* context, const char* key) noexcept;
    // Sets an input the filter derives itself (the image is consumed; nullptr clears the input).
    void (*setImage)(FilterContext* context, const char* key, CIImageRef* image) noexcept;
    // Sets a derived output value given as JSON text (nullptr clears it); an object {"$data": "<base64>"}
    // stands for bytes.
    void (*setOutputJson)(FilterContext* context, const char* key, const char* json) noexcept;

    // Images.
    CIImageRef* (*retainImage)(const CIImageRef* image) noexcept;
    void (*releaseImage)(CIImageRef* image) noexcept;
    // Answers 1 and the extent (x, y, width, height) for a finite, non-empty image, else 0.
    int (*imageExtent)(const CIImageRef* image, double extent[4]) noexcept;
    CIImageRef* (*createImage)(const ImageBits* bits) noexcept;
    CIImageRef* (*constantImage)(const float rgba[4], const double extent[4]) noexcept;
    // Renders the image into the tile (premultiplied RGBA floats); answers 1 on success.
    int (*renderImage)(const CIImageRef* image, const PixelTile* destination) noexcept;
    CIImageRef* (*applyKernel)(const KernelCall* call) noexcept;

    // Person segmentation, when the program has an engine for it (answers 1), else 0.
    int (*hasPersonSegmentation)() noexcept;
    // A grey mask of the people in the image (white marks a person), stretched over the image's
    // extent with linear sampling and clamped edges; `quality` 0 accurate, 1 balanced, 2 fast.
    // nullptr without an engine or when segmentation fails, with the reason in `error` (UTF-8, cut
    // to `errorCapacity` bytes with its terminating zero).
    CIImageRef* (*personMask)(const CIImageRef* image, uint32_t quality, char* error, uint32_t errorCapacity) noexcept;
};

struct FilterDescription
{
    uint32_t size = sizeof(FilterDescription);
    uint32_t abiVersion = kFilterAbiVersion;
    const char* name = nullptr;
    const char* displayName = nullptr;
    const char* description = nullptr;
    const char* const* categories = nullptr;
    uint32_t categoryCount = 0;
    const FilterInput* inputs = nullptr;
    uint32_t inputCount = 0;
    const char* const* outputKeys = nullptr; // derived outputs beside "outputImage"
    uint32_t outputKeyCount = 0;

    // Per-instance state of the filter (optional; destroy is required when create is given).
    void* (*create)(FilterContext* context) noexcept = nullptr;
    void (*destroy)(void* instance) noexcept = nullptr;
    // Called after an input was stored; key is nullptr after setDefaults reset every input.
    void (*inputChanged)(void* instance, FilterContext* context, const char* key) noexcept = nullptr;
    // The result, owned by the caller, or nullptr.
    CIImageRef* (*outputImage)(void* instance, FilterContext* context) noexcept = nullptr;
};

struct FilterRegistry
{
    uint32_t size;
    uint32_t abiVersion;
    const FilterHost* host;
    // Answers 1 when the filter was registered, 0 when it was refused (the host logs why).
    int (*add)(FilterRegistry* registry, const FilterDescription* description) noexcept;
    void* hostData;
};

using FilterRegistrationFunction = int (*)(FilterRegistry* registry) noexcept;

// What a plug-in checks before it registers: a registry and host of this build's layout or newer.
inline bool isUsableFilterRegistry(const FilterRegistry* registry) noexcept
{
    return registry && registry->size >= sizeof(FilterRegistry) && registry->abiVersion == kFilterAbiVersion
           && registry->host && registry->host->size >= sizeof(FilterHost);
}
