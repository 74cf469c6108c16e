// A shared library that is not the client's web-pages module: it has no entry the client asks for.
extern "C" __attribute__((visibility("default"))) int qv_not_the_web_views()
{
    return 0;
}
