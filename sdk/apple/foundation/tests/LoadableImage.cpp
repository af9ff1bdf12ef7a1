// An image the tests load and unload to watch the loaded-image list follow.
extern "C" int foundation_loadable_image()
{
    return 1;
}
