#include "Main/IMainHost.h"

#include "Main/ViewController.h"

IMainHost *IMainHost::current()
{
    return ViewController::share();
}
