/*
 * Wraps the vesk_embedded table lookup: a null name, an unknown name or an entry of zero bytes all
 * give an empty EmbeddedData.
 */
#include "EmbeddedResources.h"

namespace vesk_embedded
{
struct EmbeddedFile
{
    const char* name;
    const unsigned char* data;
    std::size_t size;
};
const EmbeddedFile* findEmbeddedFile(const char* name);
} // namespace vesk_embedded

namespace vesk
{

EmbeddedData embeddedFile(const char* name) noexcept
{
    if (name == nullptr)
        return {};
    const auto* file = vesk_embedded::findEmbeddedFile(name);
    if (file == nullptr || file->size == 0)
        return {};
    return {file->data, file->size};
}

} // namespace vesk
