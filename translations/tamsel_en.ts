<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>tamsel::ExplorerWidget</name>
    <message numerus="yes">
        <source>Transfer %n selected item(s) from &quot;%1&quot; to &quot;%2&quot;?
</source>
        <translation>
            <numerusform>Transfer %n selected item(s) from &quot;%1&quot; to &quot;%2&quot;?
</numerusform>
            <numerusform>Transfer %n selected item(s) from &quot;%1&quot; to &quot;%2&quot;?
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Moving %n selected item(s)</source>
        <translation>
            <numerusform>Moving %n selected item(s)</numerusform>
            <numerusform>Moving %n selected item(s)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Copying %n selected item(s)</source>
        <translation>
            <numerusform>Copying %n selected item(s)</numerusform>
            <numerusform>Copying %n selected item(s)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Moved %n selected item(s)</source>
        <translation>
            <numerusform>Moved %n selected item(s)</numerusform>
            <numerusform>Moved %n selected item(s)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Copied %n selected item(s)</source>
        <translation>
            <numerusform>Copied %n selected item(s)</numerusform>
            <numerusform>Copied %n selected item(s)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source> and %n more</source>
        <translation>
            <numerusform> and %n more</numerusform>
            <numerusform> and %n more</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) already exist here: %1.

Uploading replaces them. This cannot be undone.</source>
        <translation>
            <numerusform>%n file(s) already exist here: %1.

Uploading replaces them. This cannot be undone.</numerusform>
            <numerusform>%n file(s) already exist here: %1.

Uploading replaces them. This cannot be undone.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Uploading %n file(s)</source>
        <translation>
            <numerusform>Uploading %n file</numerusform>
            <numerusform>Uploading %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Uploaded %n file(s) to s3://%1/%2</source>
        <translation>
            <numerusform>Uploaded %n file to s3://%1/%2</numerusform>
            <numerusform>Uploaded %n files to s3://%1/%2</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Downloading %n file(s)</source>
        <translation>
            <numerusform>Downloading %n file</numerusform>
            <numerusform>Downloading %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Deleted %1 object(s)</source>
        <translation>
            <numerusform>Deleted %1 object</numerusform>
            <numerusform>Deleted %1 objects</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>folder &quot;%1&quot; and all %2 objects in it (including subfolders)</source>
        <translation>
            <numerusform>folder &quot;%1&quot; and all %2 objects in it (including subfolders)</numerusform>
            <numerusform>folder &quot;%1&quot; and all %2 objects in it (including subfolders)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 selected items (%2 objects in total, including folder contents)</source>
        <translation>
            <numerusform>%1 selected items (%2 objects in total, including folder contents)</numerusform>
            <numerusform>%1 selected items (%2 objects in total, including folder contents)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Download %n file(s) to</source>
        <translation>
            <numerusform>Download %n file to</numerusform>
            <numerusform>Download %n files to</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n damaged file(s) of the transfer journal were set aside. The log says which.</source>
        <translation>
            <numerusform>%n damaged file of the transfer journal was set aside. The log says which.</numerusform>
            <numerusform>%n damaged files of the transfer journal were set aside. The log says which.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Discarded %n interrupted transfer(s).</source>
        <translation>
            <numerusform>Discarded %n interrupted transfer.</numerusform>
            <numerusform>Discarded %n interrupted transfers.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Download %n selected item(s) to</source>
        <translation>
            <numerusform>Download %n selected item to</numerusform>
            <numerusform>Download %n selected items to</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Downloaded %n file(s) to %1</source>
        <translation>
            <numerusform>Downloaded %n file to %1</numerusform>
            <numerusform>Downloaded %n files to %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>and %n more</numerusform>
            <numerusform>and %n more</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n item(s) were skipped: symbolic links and special files (devices, pipes, sockets) are not uploaded.

%1</source>
        <translation>
            <numerusform>%n item was skipped: symbolic links and special files (devices, pipes, sockets) are not uploaded.

%1</numerusform>
            <numerusform>%n items were skipped: symbolic links and special files (devices, pipes, sockets) are not uploaded.

%1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Restore requested for %n object(s); Properties shows when it is done.</source>
        <translation>
            <numerusform>Restore requested for %n object; Properties shows when it is done.</numerusform>
            <numerusform>Restore requested for %n objects; Properties shows when it is done.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Saved %n links to %1.</source>
        <translation>
            <numerusform>Saved %n link to %1.</numerusform>
            <numerusform>Saved %n links to %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Changing %n object(s)</source>
        <translation>
            <numerusform>Changing %n object</numerusform>
            <numerusform>Changing %n objects</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Undelete folder &quot;%1&quot;?

%n objects come back as they were before they were deleted: the delete markers that hide them are removed.</source>
        <translation>
            <numerusform>Undelete folder &quot;%1&quot;?

%n object comes back as it was before it was deleted: the delete marker that hides it is removed.</numerusform>
            <numerusform>Undelete folder &quot;%1&quot;?

%n objects come back as they were before they were deleted: the delete markers that hide them are removed.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 object(s) under &quot;%2&quot; are back.</source>
        <translation>
            <numerusform>%1 object under &quot;%2&quot; is back.</numerusform>
            <numerusform>%1 objects under &quot;%2&quot; are back.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Restore &quot;%1&quot; to this time?

Versioning of this bucket is suspended: what the restore writes takes the version ID &quot;null&quot;. %n key(s) already have a version with that ID, mostly their current one; it will be replaced and cannot be recovered.</source>
        <translation>
            <numerusform>Restore &quot;%1&quot; to this time?

Versioning of this bucket is suspended: what the restore writes takes the version ID &quot;null&quot;. %n key already has a version with that ID, its current one or an older one; it will be replaced and cannot be recovered.</numerusform>
            <numerusform>Restore &quot;%1&quot; to this time?

Versioning of this bucket is suspended: what the restore writes takes the version ID &quot;null&quot;. %n keys already have a version with that ID, mostly their current one; they will be replaced and cannot be recovered.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tamsel::FolderPropertiesDialog</name>
    <message numerus="yes">
        <source>%n object(s), %1 (%2 bytes)</source>
        <translation>
            <numerusform>%n object, %1 (%2 bytes)</numerusform>
            <numerusform>%n objects, %1 (%2 bytes)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tamsel::IncompleteUploadsDialog</name>
    <message numerus="yes">
        <source>Counting the parts of %n upload(s)…</source>
        <translation>
            <numerusform>Counting the parts of %n upload…</numerusform>
            <numerusform>Counting the parts of %n uploads…</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n incomplete upload(s), %1 stored.</source>
        <translation>
            <numerusform>%n incomplete upload, %1 stored.</numerusform>
            <numerusform>%n incomplete uploads, %1 stored.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Abort %n incomplete upload(s) in bucket &quot;%1&quot;? Their stored parts are deleted from the server and cannot be resumed.</source>
        <translation>
            <numerusform>Abort %n incomplete upload in bucket &quot;%1&quot;? Its stored parts are deleted from the server and cannot be resumed.</numerusform>
            <numerusform>Abort %n incomplete uploads in bucket &quot;%1&quot;? Their stored parts are deleted from the server and cannot be resumed.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Abort %n upload(s)</source>
        <translation>
            <numerusform>Abort %n upload</numerusform>
            <numerusform>Abort %n uploads</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Aborting %n upload(s)…</source>
        <translation>
            <numerusform>Aborting %n upload…</numerusform>
            <numerusform>Aborting %n uploads…</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tamsel::InterruptedTransfersDialog</name>
    <message numerus="yes">
        <source>Discard %n interrupted transfer(s)? This cannot be undone.</source>
        <translation>
            <numerusform>Discard %n interrupted transfer? This cannot be undone.</numerusform>
            <numerusform>Discard %n interrupted transfers? This cannot be undone.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tamsel::RestoreDialog</name>
    <message numerus="yes">
        <source>Restore temporary copies of %n archived objects.</source>
        <translation>
            <numerusform>Restore a temporary copy of %n archived object.</numerusform>
            <numerusform>Restore temporary copies of %n archived objects.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tamsel::ShareLinkDialog</name>
    <message numerus="yes">
        <source>Links through which anyone who has them can download the %n selected objects, saved as a CSV file (key, link, expiry).</source>
        <translation>
            <numerusform>A link through which anyone who has it can download the %n selected object, saved as a CSV file (key, link, expiry).</numerusform>
            <numerusform>Links through which anyone who has them can download the %n selected objects, saved as a CSV file (key, link, expiry).</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tamsel::TransferRow</name>
    <message numerus="yes">
        <source>Cancelled – %1 of %n sources deleted</source>
        <translation>
            <numerusform>Cancelled – %1 of %n sources deleted</numerusform>
            <numerusform>Cancelled – %1 of %n sources deleted</numerusform>
        </translation>
    </message>
</context>
</TS>
