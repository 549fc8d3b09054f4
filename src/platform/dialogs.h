/* The four dialogs of the module: their control ids, and the texts of the
   templates that the terminal interface shows as well.  One list for the
   Windows resources (module.rc includes this file, so it holds nothing but
   #define lines), the dialog procedures of the shell, both platform user
   interfaces, the tests and the fuzz targets.

   Ids are those of the templates and must stay as they are: the dialog
   procedures address the controls by them, and 1 and 2 are the system's own
   OK and Cancel (Enter and Esc). */
#ifndef VEK_PLATFORM_DIALOGS_H
#define VEK_PLATFORM_DIALOGS_H

/* Every dialog: the default button and the Esc button. */
#define IdOk     1
#define IdCancel 2

/* STARTDLG: destination, Browse, the progress log and Extract (which reads
   "Close" once the run has ended with errors or stopped). */
#define IdExtract         1
#define IdDestination     101
#define IdBrowse          102
#define IdLog             103
#define LabelStartCaption "Zandor self-extracting archive"
#define LabelExtractTo    "&Extract to"
#define LabelExtract      "Extract"

/* REPLACEFILEDLG: the existing file and the archived one, each with its
   icon, size and date, and six buttons. */
#define IdReplaceName        101
#define IdReplaceIconOld     102
#define IdReplaceIconNew     103
#define IdReplaceSizeOld     104
#define IdReplaceSizeNew     105
#define IdReplaceTimeOld     106
#define IdReplaceTimeNew     107
#define IdReplaceYes         108
#define IdReplaceNo          109
#define IdReplaceRename      110
#define IdReplaceYesAll      111
#define IdReplaceNoAll       112
#define IdReplaceCancel      113
#define LabelReplaceCaption  "Confirm file replace"
#define LabelReplaceExists   "The following file already exists"
#define LabelReplaceQuestion "Would you like to replace the existing file"
#define LabelReplaceWith     "with this one ?"
#define LabelReplaceYes      "&Yes"
#define LabelReplaceYesAll   "Yes to &All"
#define LabelReplaceRename   "&Rename"
#define LabelReplaceNo       "&No"
#define LabelReplaceNoAll    "No to A&ll"
#define LabelReplaceCancel   "&Cancel"

/* RENAMEDLG: the current name (read only) and the new one. */
#define IdRenameCurrent    101
#define IdRenameNew        102
#define LabelRenameCaption "Rename"
#define LabelRenameFile    "Rename file"
#define LabelRenameTo      "to"

/* GETPASSWORD1: the password field and the name of the encrypted file. */
#define IdPasswordEdit       101
#define IdPasswordName       102
#define LabelPasswordCaption "Enter password"
#define LabelPasswordPrompt  "&Enter password for the encrypted file:"

#endif
