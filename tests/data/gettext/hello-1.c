#include <libintl.h>
#include <stdio.h>

#define _(text) gettext(text)

int main(int argc, char** argv)
{
    /* TRANSLATORS: The greeting shown when the program starts. */
    puts(_("Hello, world!"));
    /* TRANSLATORS: %s is the name under which the program was started. */
    printf(_("Welcome back, %s.\n"), argv[0]);
    printf(ngettext("%d file was removed.\n", "%d files were removed.\n", argc), argc);
    puts(_("This message is long enough that it has to be wrapped over several lines whenever the catalogue is written."));
    puts(_("Tab\tand \"quotes\" and back\\slash"));
    puts(_("Old text that goes away in the next version"));
    puts(_("Colour"));
    puts(_("Cancel"));
    /* TRANSLATORS: Shown on the button that saves the catalogue. */
    puts(_("Save"));
    puts(_("Line one\nLine two\nLine three"));
    return 0;
}
