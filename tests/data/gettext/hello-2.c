#include <libintl.h>
#include <stdio.h>

#define _(text) gettext(text)

int main(int argc, char** argv)
{
    /* TRANSLATORS: The greeting shown when the program starts. */
    puts(_("Hello, world!"));
    /* TRANSLATORS: %s is the name under which the program was started. */
    printf(_("Welcome back, %s!\n"), argv[0]);
    printf(ngettext("%d file was deleted.\n", "%d files were deleted.\n", argc), argc);
    puts(_("This message is long enough that it has to be wrapped over several lines whenever the catalogue is written."));
    puts(_("Tab\tand \"quotes\" and back\\slash"));
    puts(_("Color"));
    /* TRANSLATORS: Shown on the button that saves the catalogue. */
    puts(_("Save"));
    puts(_("Save as..."));
    puts(_("Line one\nLine two\nLine three"));
    /* A comment without the tag does not go into the catalogue. */
    puts(_("Quit"));
    if (argc > 2)
        puts(_("Hello, world!"));
    return 0;
}
