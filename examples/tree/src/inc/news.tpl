<IF ARTICLE>
<p class=back><a href=index.htm>All the news</a></p>
</IF>
<FILE INCLUDE=../inc/footer.inc>
