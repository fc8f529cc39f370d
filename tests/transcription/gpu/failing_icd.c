/* A Vulkan driver whose instance creation fails, as a broken driver's does. The loader finds it
 * through a manifest named in VK_ICD_FILENAMES. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef int32_t VkResult;
typedef void (*PFN_vkVoidFunction)(void);
#define VK_SUCCESS 0
#define VK_ERROR_INITIALIZATION_FAILED (-3)

static VkResult enumerate_extensions(const char* layer, uint32_t* count, void* properties) {
  (void)layer;
  (void)properties;
  *count = 0;
  return VK_SUCCESS;
}

static VkResult enumerate_version(uint32_t* version) {
  *version = (1u << 22) | (3u << 12);
  return VK_SUCCESS;
}

static VkResult create_instance(const void* info, const void* allocator, void* instance) {
  (void)info;
  (void)allocator;
  (void)instance;
  return VK_ERROR_INITIALIZATION_FAILED;
}

__attribute__((visibility("default"))) VkResult vk_icdNegotiateLoaderICDInterfaceVersion(
    uint32_t* version) {
  if (*version > 5) *version = 5;
  return VK_SUCCESS;
}

__attribute__((visibility("default"))) PFN_vkVoidFunction vk_icdGetInstanceProcAddr(
    void* instance, const char* name) {
  (void)instance;
  if (strcmp(name, "vkEnumerateInstanceExtensionProperties") == 0)
    return (PFN_vkVoidFunction)enumerate_extensions;
  if (strcmp(name, "vkEnumerateInstanceVersion") == 0) return (PFN_vkVoidFunction)enumerate_version;
  if (strcmp(name, "vkCreateInstance") == 0) return (PFN_vkVoidFunction)create_instance;
  return NULL;
}
