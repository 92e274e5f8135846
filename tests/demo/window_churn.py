#!/usr/bin/env python3
"""Keeps small windows appearing and vanishing on the display until it is
ended, as a busy desktop does while a program starts: a window search that
lists a window and then asks about it finds it gone (BadWindow)."""

import tkinter

root = tkinter.Tk()
root.withdraw()


def cycle():
    window = tkinter.Toplevel(root)
    window.title("churn")
    window.geometry("24x24+0+0")
    root.after(4, window.destroy)
    root.after(8, cycle)


cycle()
root.mainloop()
