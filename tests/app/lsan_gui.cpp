// Linked into the test programs that run a QApplication with scenes. Qt
// 5.15's offscreen platform (its screens and cursor) and the Quick scene
// graph's texture and image caches keep allocations until the process
// exits, outside any code of ours; the leak check at exit is therefore off
// for these programs alone. AddressSanitizer's other checks and
// UndefinedBehaviorSanitizer stay on, and the controller and timeline tests
// run in a program without a GUI, with the leak check.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}
